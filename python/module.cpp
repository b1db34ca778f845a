// SPDX-License-Identifier: MIT
// The pruss_sim Python module: the assembler, and the simulated board run in the calling
// process, with callbacks at exact cycles. The board is ProcessBoard; this file only turns
// Python's values into its calls and its failures into Python's exceptions.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assembler.h"
#include "disasm.h"
#include "input_file.h"
#include "pins.h"
#include "process_board.h"
#include "ws2812.h"

namespace py = pybind11;

namespace pruss_sim {
namespace {

// Between two looks at Ctrl-C, the other threads and the run's end: 0.1 ms of board time.
constexpr uint64_t kSegment = 20000;
// A run stops early once the board is quiet (both cores halted, no device busy), seen at
// this step: the cores' control blocks are synchronised at each, as every slice of the run.
constexpr uint64_t kIdleCheck = pru_core::Pruss::kSlice;
// run_until's predicate is called at least this often, besides after each callback.
constexpr uint64_t kPredicateInterval = 10000;

// Gives a Python int as a 32-bit word; `what` only names the value in the message. A wrong type is
// a TypeError and a number outside the range a ValueError, so a caller can tell the two apart.
uint32_t checked_u32(const py::handle& value, const std::string& what)
{
    // bool is a subclass of int in Python, so isinstance alone would let True through as 1; it is
    // refused separately.
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
        throw py::type_error(what + " must be an int, not " + std::string(py::str(value.get_type().attr("__name__"))));
    const py::int_ number = py::reinterpret_borrow<py::int_>(value);
    // The comparison is made between Python ints, which have no width limit, and comes before the
    // cast: 1 << 40 or -1 gets this message with its own digits, and the cast below cannot
    // overflow.
    if (number < py::int_(0) || number > py::int_(0xFFFFFFFFu))
        throw py::value_error(what + " " + std::string(py::str(value)) + " is not a number from 0 to 0xffffffff");
    return number.cast<uint32_t>();
}

// Takes True, False, 0 and 1. Other ints, such as 2, and other types, such as 'high', fall through
// to the one ValueError at the end.
bool checked_level(const py::handle& value)
{
    if (py::isinstance<py::bool_>(value))
        return value.cast<bool>();
    if (py::isinstance<py::int_>(value)) {
        const long level = value.cast<long>();
        if (level == 0 || level == 1)
            return level == 1;
    }
    throw py::value_error("a pin's level is 0 or 1, not '" + std::string(py::str(value)) + "'");
}

// As pruss-sim run --engine takes it.
pru_core::Engine checked_engine(const std::string& engine)
{
    if (engine != "jit" && engine != "interp")
        throw py::value_error("engine '" + engine + "' is neither jit nor interp");
    // Only an explicit request for jit is refused on a build without the block compiler; when no
    // engine is named, default_engine() falls back to the interpreter instead.
    if (engine == "jit" && !pru_core::Core::jit_available())
        throw py::value_error("engine jit: this build has no block compiler (built without libxbyak-dev, "
                              "or not for x86-64); use engine='interp'");
    return engine == "jit" ? pru_core::Engine::jit : pru_core::Engine::interpreter;
}

pru_core::Engine default_engine()
{
    return pru_core::Core::jit_available() ? pru_core::Engine::jit : pru_core::Engine::interpreter;
}

uint64_t checked_cycle(long cycle)
{
    // Checked before the cast to unsigned: -1 would otherwise become 2^64 - 1, a cycle the board
    // would in practice not reach, and the mistake would go unnoticed.
    if (cycle < 0)
        throw py::value_error("cycle " + std::to_string(cycle) + " is before the board's start");
    return static_cast<uint64_t>(cycle);
}

Pin checked_pin(const std::string& name);

// The level for input `pin`: 0 or 1 (a bool too), or for an analog input its volts (a number,
// or text as pruss-sim takes it: 1.2V, 900mV).
std::pair<bool, double> input_level(const Pin& pin, const py::object& value)
{
    // An empty reason means the pin can be driven. Both immediate and scheduled levels come
    // through here, so an output is refused in the same words by either.
    const std::string why = why_not_an_input(pin);
    if (!why.empty())
        throw py::value_error(why);
    // The pair always carries both forms, but only one means anything: the bool for a digital pin,
    // the volts for an analog one. Callers must choose by pin.kind, as the unused half is just
    // false or 0.0.
    if (pin.kind != PinKind::ain)
        return {checked_level(value), 0.0};
    std::string reason;
    if (py::isinstance<py::str>(value)) {
        const std::optional<double> volts = parse_volts(value.cast<std::string>(), pin, reason);
        if (!volts)
            throw py::value_error(reason);
        return {false, *volts};
    }
    // Without the bool test, True would count as an int and be applied as 1.0 V.
    if ((!py::isinstance<py::int_>(value) && !py::isinstance<py::float_>(value)) || py::isinstance<py::bool_>(value))
        throw py::type_error(pin_name(pin) + " takes a level in volts (a number, or text as 1.2V or 900mV)");
    const double volts = value.cast<double>();
    // Written as a negated range test so that NaN is refused too: its comparisons are both false,
    // while `volts < 0 || volts > 1.8` would let it pass.
    if (!(volts >= 0 && volts <= 1.8))
        throw py::value_error(pin_name(pin) + " takes 0 to 1.8 V, not " + std::string(py::str(value)));
    return {false, volts};
}

Pin checked_pin(const std::string& name)
{
    std::string why;
    const std::optional<Pin> pin = parse_pin(name, why);
    if (!pin)
        throw py::value_error(why);
    return *pin;
}

// Serves two ends: the readable name in error messages, and in image_bytes the path that is
// opened. os.fsdecode resolves path objects through __fspath__. A source that is not a path has no
// name and is called by its role, for instance "the text image".
std::string image_name(const py::object& source, const std::string& what)
{
    if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__"))
        return py::str(py::module_::import("os").attr("fsdecode")(source));
    return "the " + what;
}

// The `what` image ("text", "data") from `bytes`, or the whole of the regular file a path names
// (a FIFO is not waited on, a device not read without end); it must fit the `limit` bytes of
// `memory`.
std::vector<uint8_t> image_bytes(const py::object& source, const std::string& what, size_t limit,
                                 const std::string& memory)
{
    // Builds the exception without throwing it, so that bytes in memory and a file report an
    // oversized image in the same words.
    const auto too_big = [&] {
        return py::value_error(image_name(source, what + " image") + " holds more than " + std::to_string(limit) +
                               " bytes: it does not fit " + memory);
    };
    if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
        py::isinstance<py::memoryview>(source)) {
        const std::string bytes = py::bytes(source);
        // An image of exactly `limit` bytes is accepted, since it fills the memory and no more.
        if (bytes.size() > limit)
            throw too_big();
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
        const std::string path = image_name(source, what);
        // The limit goes into the reader, so an oversized file comes back as the status too_big
        // and is not measured here afterwards.
        const input_file::Contents contents = input_file::read_whole(path, limit);
        if (contents.status == input_file::Contents::Status::failed)
            throw py::value_error("cannot open " + path + ": " + contents.reason);
        if (contents.status == input_file::Contents::Status::too_big)
            throw too_big();
        return std::vector<uint8_t>(contents.bytes.begin(), contents.bytes.end());
    }
    throw py::type_error(what + " must be bytes, a path or an Image");
}

// The assembler's refusal, raised as pruss_sim.AsmError.
struct AsmFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What assemble() returns.
struct Image {
    // The instruction words as bytes, least significant first, four to a word. This is the form
    // load() expects back, whether it comes from assemble() or from the caller.
    py::bytes text;
    py::bytes data;
    std::string listing;
    // load() does not look at this: a program whose entry is not word 0 has to be started with
    // start(image.entry).
    uint32_t entry = 0;
    std::vector<std::string> warnings;
};

// A copy of the core's error as it stood when the property was read, so Python can keep it while
// the board runs on or the core is reset.
struct ProgramErrorInfo {
    unsigned core = 0;
    uint32_t pc = 0;
    uint32_t word = 0;
    std::string text;
    std::string message;
};

// Turns Python arguments into assembler options, runs the assembler with the interpreter released,
// then either raises every error in one AsmFailure or packs the result into an Image. When both
// source and path are given, the source text is assembled and the path only supplies the file
// name.
Image assemble(const std::optional<std::string>& source, const std::optional<py::object>& path,
               const std::vector<std::string>& include_dirs, const py::dict& defines, unsigned version)
{
    if (version > 3)
        throw py::value_error("core version " + std::to_string(version) + " does not exist (0..3)");
    pruss_asm::Options options;
    std::string text;
    // Set even when the source text is given, because options.file is the name the program goes
    // by. os.fsdecode takes a str, bytes or a path object alike.
    if (path) {
        options.file = py::str(py::module_::import("os").attr("fsdecode")(*path));
    }
    if (source) {
        text = *source;
    } else if (path) {
        std::string error;
        std::optional<std::string> read = options.read(options.file, error);
        if (!read)
            throw py::value_error("cannot read " + options.file + ": " + error);
        text = *read;
    } else {
        throw py::type_error("assemble() needs the source text or a path");
    }
    options.include_dirs = include_dirs;
    for (const auto& [name, value] : defines) {
        const std::string key = py::str(name);
        if (const std::optional<std::string> why = pruss_asm::bad_define(key))
            throw py::value_error(*why);
        // None stands for a define without a value and becomes "1"; other values go through str().
        // So {"N": 8} defines N as "8", {"DEBUG": None} defines DEBUG as "1", and {"DEBUG": True}
        // gives the text "True", not 1.
        options.defines.emplace_back(key, value.is_none() ? std::string("1") : std::string(py::str(value)));
    }
    options.core_version = version;
    pruss_asm::Assembly assembly;
    {
        // Other Python threads may run while the assembler works. Inside this block only C++
        // values are used (text, options, assembly); touching a Python object here would need the
        // interpreter lock again.
        py::gil_scoped_release unlocked;
        assembly = pruss_asm::assemble(text, options);
    }
    if (!assembly.ok()) {
        // One line per error, with a newline between lines and none at the end, so a single error
        // reads as a single line.
        std::string message;
        for (const pruss_asm::Diagnostic& error : assembly.errors)
            message += (message.empty() ? "" : "\n") + error.text();
        throw AsmFailure(message);
    }
    Image image;
    std::string words;
    // Bytes are taken by shifting, so the order does not depend on the machine this runs on: the
    // word 0x24000ae0 becomes e0 0a 00 24.
    for (uint32_t word : assembly.text) {
        for (unsigned b = 0; b < 4; ++b)
            words.push_back(static_cast<char>(word >> (8 * b)));
    }
    image.text = py::bytes(words);
    image.data = py::bytes(std::string(assembly.data.begin(), assembly.data.end()));
    image.listing = pruss_asm::listing_text(assembly);
    image.entry = assembly.entry;
    for (const pruss_asm::Diagnostic& warning : assembly.warnings)
        image.warnings.push_back(warning.text());
    return image;
}

// A callback for a pin's edges.
struct Watcher {
    Pin pin;
    Edge edge;
    py::object callback;
};

// Joins a ProcessBoard to Python callbacks. run() advances the board in short segments with the
// interpreter released, and calls Python only between segments, when the board stands still and
// the lock is held. While a run or a step is under way, `running_` and `runner_` decide who may
// touch the board: the running thread may from its callbacks, other threads may not.
class PyBoard {
public:
    PyBoard(bool ocp_open, const AdcOptions& adc, bool exact) : board_(ocp_open, adc) { board_.pruss().set_exact(exact); }

    ProcessBoard& board() { return board_; }

    // Refuses use from a thread other than the one running the board (which releases the
    // interpreter between callbacks), and a second run from inside a callback.
    void check_access()
    {
        // Both fields are read and written with the interpreter lock held, which is what orders
        // them between threads. A callback runs on the runner's own thread and therefore passes.
        if (running_ && runner_ != std::this_thread::get_id())
            throw std::runtime_error("the board is running in another thread");
    }
    void check_can_run()
    {
        // Comes first so that another thread is told that the board is busy elsewhere; what is
        // left for the message below is the running thread calling from one of its own callbacks.
        check_access();
        if (running_)
            throw std::runtime_error("the board is already running (a callback cannot run it; "
                                     "call board.stop() and run again after)");
    }

    void check_not_passed(uint64_t cycle)
    {
        // The current cycle itself is allowed. Something scheduled for it is called at the start
        // of the next run, or still within this cycle when a callback of a run schedules it.
        if (cycle < board_.clock())
            throw py::value_error("cycle " + std::to_string(cycle) + " has passed (the board is at cycle " +
                                  std::to_string(board_.clock()) + ")");
    }

    void at(uint64_t cycle, py::object callback)
    {
        check_access();
        check_not_passed(cycle);
        // A multimap puts an equal key after those already there, so callbacks for one cycle are
        // called in the order they were scheduled.
        schedule_.emplace(cycle, std::move(callback));
    }

    void set_pin_at(uint64_t cycle, const Pin& pin, bool level, double volts)
    {
        check_access();
        check_not_passed(cycle);
        // Goes into the board's own schedule, not schedule_: no Python call is needed when the
        // level changes, so the run is not cut at that cycle. run() looks at this schedule only to
        // decide whether a quiet board still has something to wait for.
        board_.pins().schedule(cycle, pin, level, volts);
    }

    void on(const Pin& pin, Edge edge, py::object callback)
    {
        check_access();
        // The board has to be told to watch the pin before its changes are reported; the list
        // below only decides which callback gets them.
        board_.watch(pin);
        watchers_.push_back({pin, edge, std::move(callback)});
    }

    void stop()
    {
        check_access();
        // Only a flag, which run() looks at after the callback returns. Each run clears it at its
        // start, so a stop() made between two runs has no effect on the next.
        stop_ = true;
    }

    // The run of run() and run_until(): cycles run.
    uint64_t run(uint64_t cycles, const py::object& predicate)
    {
        check_can_run();
        const uint64_t start = board_.clock();
        // The addition saturates instead of wrapping: from cycle 100, a request for 2^64 - 1
        // cycles would wrap to an end of 99, already passed, whereas this gives an end of 2^64 -
        // 1.
        const uint64_t end = start + std::min<uint64_t>(cycles, UINT64_MAX - start);
        // Must exist before the first callback, so that a callback which tries to run the board is
        // refused. Its destructor clears the mark however the function is left, including by an
        // exception from a callback.
        Running running(*this);
        stop_ = false;
        uint64_t next_check = start + kPredicateInterval;
        // Callbacks due at the present cycle come before any board time passes, so even run(0)
        // delivers them, as well as those whose cycle went by during step().
        bool fired = fire_due();
        while (!stop_) {
            // The predicate is asked before the end test below, so a callback in the last cycle is
            // still followed by a question to the predicate. The comparison with `start` gives the
            // first question, before the board has moved.
            if (!predicate.is_none() && (fired || board_.clock() >= next_check || board_.clock() == start)) {
                // Goes by Python's truth value, so the predicate may return any object, for
                // instance a list that is empty until something has been collected.
                if (py::bool_(predicate()))
                    break;
                next_check = board_.clock() + kPredicateInterval;
            }
            if (board_.clock() >= end)
                break;
            // The segment ends at whichever comes first. At clock 50000, with the end at 1000000,
            // a callback at 61000 and the next predicate check at 60000, `stop` goes from 70000 to
            // 61000 to 60000.
            uint64_t stop = std::min(end, board_.clock() + kSegment);
            // fire_due() has emptied the schedule up to the clock, so this normally lies ahead. If
            // the predicate has just scheduled something for the current cycle, `stop` equals the
            // clock: the segment then runs nothing and fire_due() below makes the call.
            if (!schedule_.empty())
                stop = std::min(stop, schedule_.begin()->first);
            if (!predicate.is_none())
                stop = std::min(stop, next_check);
            // A quiet board may end the run early only if no callback and no scheduled input level
            // falls before the end, since either could start it working again. Things set for the
            // end or later do not hold the run open.
            const std::optional<uint64_t> level_due = board_.pins().next_scheduled();
            const bool nothing_due =
                (schedule_.empty() || schedule_.begin()->first >= end) && (!level_due || *level_due >= end);
            const bool going = run_segment(stop, nothing_due);
            board_.check_trace();
            // The board is quiet and no watched change is waiting, because a change makes
            // run_segment() return true. The run can end without another fire_due().
            if (!going)
                break;
            report_warnings();
            // Ctrl-C only sets a flag inside Python, and nothing acts on it while this loop stays
            // in C++. Asking after every segment keeps the delay to at most kSegment cycles of
            // board time; the exception it raises ends the run through the guard above.
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
            fired = fire_due();
        }
        // The breaks above skip the report inside the loop, so warnings from the last segment, or
        // from callbacks, are collected here.
        report_warnings();
        return board_.clock() - start;
    }

    // Steps one halted core without calling any callbacks. A scheduled callback whose cycle passes
    // meanwhile stays in schedule_ and is called at the start of the next run, with the clock of
    // that moment and not the cycle it was scheduled for.
    uint64_t step(unsigned n, uint64_t count)
    {
        check_can_run();
        if (board_.core(n).enabled())
            throw std::runtime_error("PRU" + std::to_string(n) + " is running: halt it before stepping");
        // The board is marked as running here too, because the interpreter is released below and
        // another thread could otherwise reach into it in the middle of a step.
        Running running(*this);
        uint64_t cycles;
        {
            py::gil_scoped_release unlocked;
            cycles = board_.step(n, count);
        }
        report_warnings();
        return cycles;
    }

    // Reports each Python reference the board holds to the garbage collector, and stops at the
    // first nonzero result, as the collector's protocol asks. A new member that holds a Python
    // object must be added both here and in clear(), or a cycle through it is never freed.
    void traverse(visitproc visit, void* arg, int& result)
    {
        for (auto& [cycle, callback] : schedule_) {
            if (result == 0)
                result = visit(callback.ptr(), arg);
        }
        for (Watcher& watcher : watchers_) {
            if (result == 0)
                result = visit(watcher.callback.ptr(), arg);
        }
    }
    // Breaks cycles such as a callback whose closure holds the board while the board holds the
    // callback. Dropping the callbacks is enough, as they are the only Python objects the board
    // owns.
    void clear()
    {
        schedule_.clear();
        watchers_.clear();
    }

private:
    // Marks the board as running for one scope. It has to be created and destroyed with the
    // interpreter lock held, which is why run() and step() release the lock only in scopes inside
    // its lifetime.
    struct Running {
        explicit Running(PyBoard& board) : board_(board)
        {
            board_.running_ = true;
            board_.runner_ = std::this_thread::get_id();
        }
        ~Running() { board_.running_ = false; }
        PyBoard& board_;
    };

    // Runs to `stop` with the interpreter released; false when both cores are halted and
    // nothing is left to come (`nothing_due`) before it.
    bool run_segment(uint64_t stop, bool nothing_due)
    {
        // From here to the return no Python object may be touched; callbacks, warnings and signals
        // are left to run() once the lock is back.
        py::gil_scoped_release unlocked;
        while (board_.clock() < stop) {
            // Asked before each slice, the first included, so a board that is already quiet and
            // has nothing to wait for runs no cycles and run() returns 0.
            if (nothing_due && board_.idle())
                return false;
            // Slices are at most kIdleCheck cycles, so the run ends within one slice of the board
            // going quiet and does not idle on to the end of the segment.
            board_.run(std::min(stop - board_.clock(), kIdleCheck));
            // Leaving with true, short of `stop`, lets run() call the pin's callbacks close to the
            // change; the rest of the segment is planned afresh afterwards.
            if (board_.stopped_early())
                break;  // a watched pin changed
        }
        return true;
    }

    // The callbacks of the watched changes since the last call; true when there were any.
    bool fire_pin_events()
    {
        // The buffer is a member, yet walking it while callbacks run holds up: they cannot start a
        // run or a step, so this function is not entered again before it returns.
        std::vector<PinEvent>& events = events_;
        board_.take_events(events);
        for (const PinEvent& event : events) {
            // Goes by index and reads the size anew each time, because a callback may call on(),
            // and a growing vector would invalidate iterators. A watcher added this way is also
            // offered the event being delivered. Once stop() has been called, the remaining
            // watchers of the batch are skipped.
            for (size_t i = 0; i < watchers_.size() && !stop_; ++i) {
                const Watcher& watcher = watchers_[i];
                // The last comparison covers both directions: a rise watcher matches level 1 (true
                // == true), a fall watcher matches level 0 (false == false), and the mixed cases
                // differ.
                if (watcher.pin == event.pin &&
                    (watcher.edge == Edge::change || (watcher.edge == Edge::rise) == event.level)) {
                    py::object callback = watcher.callback;  // the list may grow meanwhile
                    // The callback is given the cycle of the change as recorded, not the board's
                    // clock, which has already moved past it.
                    callback(event.cycle, static_cast<int>(event.level));
                }
            }
        }
        // True even if no watcher wanted the direction of the change, for instance a fall on a pin
        // watched for rises. run() then merely asks its predicate once more.
        return !events.empty();
    }

    // The scheduled things due at the board's clock, callbacks scheduled by them at the same
    // cycle too; true when anything was due.
    bool fire_due()
    {
        // Pin changes come before scheduled callbacks, as they belong to cycles the board has
        // already completed.
        bool fired = fire_pin_events();
        // Compares with <= and not ==, since step() can carry the clock past a scheduled cycle.
        // The first entry is looked up anew each round, which is how a callback scheduled by
        // another for this same cycle gets its turn.
        while (!schedule_.empty() && schedule_.begin()->first <= board_.clock()) {
            // Taken out of the map before the call: the callback may change the map through at(),
            // and if it raises, it is already gone and will not be repeated by the next run.
            py::object callback = std::move(schedule_.begin()->second);
            schedule_.erase(schedule_.begin());
            fired = true;
            callback(board_.clock());
            // Callbacks still due at this cycle stay in the schedule and are called when the next
            // run starts.
            if (stop_)
                break;
        }
        return fired;
    }

    // Needs the interpreter lock, so it is called only between segments, never from run_segment().
    void report_warnings()
    {
        for (const std::string& text : board_.take_warnings()) {
            // Nonzero means that Python's warning filters turned the warning into an exception. It
            // ends the run or step here, and the rest of the batch, already taken from the board,
            // is not reported.
            if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0)
                throw py::error_already_set();
        }
    }

    ProcessBoard board_;
    std::multimap<uint64_t, py::object> schedule_;  // at(): one cycle's in the order scheduled
    std::vector<Watcher> watchers_;
    std::vector<PinEvent> events_;  // fire_pin_events' buffer
    bool running_ = false;
    bool stop_ = false;
    // Means something only while running_ is true; it is not reset when a run ends.
    std::thread::id runner_;
};

using BoardRef = std::shared_ptr<PyBoard>;

// The board of a Python Board object, or null before its construction has finished.
PyBoard* board_of(PyObject* self)
{
    // The collector may visit an object that has been allocated but whose __init__ has not
    // finished, or has failed. The usual pybind11 cast is no use then, so the instance is opened
    // directly and asked whether its holder exists yet.
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    py::detail::value_and_holder holder = instance->get_value_and_holder();
    return holder.holder_constructed() ? holder.value_ptr<PyBoard>() : nullptr;
}

// A core of a board, as board.pru0, board.pru1 and board.pru[i] give it.
struct CoreRef {
    // Shared ownership keeps the board alive as long as a core object is in use, as in `core =
    // Board().pru0`, where Python drops the Board at once.
    BoardRef board;
    unsigned n;

    // Every access goes through the thread check, and callers fetch the core anew each time: a
    // reference kept across calls would skip the check while another thread runs the board.
    pru_core::Core& core() const
    {
        board->check_access();
        return board->board().core(n);
    }
};

// A live view that holds no register values: each read or write goes to the core at that moment,
// so the object stays usable across runs and resets.
struct RegistersRef {
    BoardRef board;
    unsigned n;
};

struct PinsRef {
    BoardRef board;
};

struct UartRef {
    BoardRef board;
};

std::string hex_digits(uint32_t value)
{
    // Eight hex digits and the terminator are the most a 32-bit value needs, so the buffer cannot
    // truncate. The 0x prefix is left to the caller.
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

unsigned checked_register(long index)
{
    // Negative indexes are refused and do not count from the end as they do in a list: regs[-1] is
    // an IndexError, not r31.
    if (index < 0 || index > 31)
        throw py::index_error("register r" + std::to_string(index) + " does not exist (r0..r31)");
    return static_cast<unsigned>(index);
}

unsigned checked_event(long event)
{
    if (event < 0 || event > 63)
        throw py::index_error("system event " + std::to_string(event) + " does not exist (0..63)");
    return static_cast<unsigned>(event);
}

// Turns a memory, given by name or byte offset, and a word index into a byte offset in the board's
// memory. `count` is passed along so that the whole run of words is checked at once: callers may
// then read or write all of them without a further check. An unknown name is a ValueError, a word
// out of range an IndexError.
uint32_t offset_of(PyBoard& board, const py::object& memory, long word, uint64_t count)
{
    if (word < 0)
        throw py::index_error("word " + std::to_string(word) + " is before the start of the memory");
    try {
        if (py::isinstance<py::str>(memory))
            return memory_word_offset(Variant::am33xx, board.board().window_size(), memory.cast<std::string>(),
                                      static_cast<uint64_t>(word), count);
        if (py::isinstance<py::int_>(memory) && !py::isinstance<py::bool_>(memory)) {
            const py::int_ offset = py::reinterpret_borrow<py::int_>(memory);
            if (offset < py::int_(0) || offset > py::int_(0xFFFFFFFFu))
                throw py::value_error("memory offset " + std::string(py::str(memory)) +
                                      " is not a number from 0 to 0xffffffff");
            return memory_word_offset(board.board().window_size(), offset.cast<uint32_t>(),
                                      std::string(py::str(memory)), static_cast<uint64_t>(word), count);
        }
    } catch (const MemoryNameError& error) {
        throw py::value_error(error.what());
    } catch (const MemoryRangeError& error) {
        throw py::index_error(error.what());
    }
    throw py::type_error("memory must be a name (pru0-dram, ...) or a byte offset");
}

void load(const CoreRef& ref, const py::object& text, const py::object& data)
{
    // Called only for its thread check; the core itself is not needed until the images have
    // passed.
    ref.core();
    py::object text_source = text;
    py::object data_source = data;
    if (py::isinstance<Image>(text)) {
        // An Image supplies its own data only when the caller gave none. An explicit data argument
        // wins, even an empty one: data=b"" loads the program of an Image and leaves its data out.
        const Image& image = text.cast<const Image&>();
        text_source = image.text;
        if (data.is_none() && py::len(image.data) > 0)
            data_source = image.data;
    }
    // Both images checked before the core is touched, as pruss-sim load does.
    const std::vector<uint8_t> words = image_bytes(text_source, "text", 4 * pru_core::kIramWords, "the instruction RAM");
    const std::string name = image_name(text_source, "text image");
    // An empty text is refused, whereas empty data is allowed and means the same as giving none.
    if (words.empty())
        throw py::value_error(name + " is empty");
    // For example, 10 bytes are two words and two bytes over, which cannot be an instruction.
    if (words.size() % 4 != 0)
        throw py::value_error(name + " holds " + std::to_string(words.size()) +
                              " bytes: a text image is a run of 4-byte instruction words");
    std::vector<uint8_t> bytes;
    if (!data_source.is_none()) {
        // Allows the data of one Image to be combined with text from elsewhere, as in load(words,
        // data=image).
        if (py::isinstance<Image>(data_source))
            data_source = data_source.cast<const Image&>().data;
        bytes = image_bytes(data_source, "data", pru_core::kDataRamSize, "the data RAM");
    }
    ref.board->board().load(ref.n, words, bytes);
}

py::object program_error(const pru_core::Core& core)
{
    const std::optional<pru_core::ProgramError>& error = core.error();
    // No error recorded gives None, so firmware tests can write `assert core.error is None`.
    if (!error)
        return py::none();
    return py::cast(ProgramErrorInfo{error->core, error->pc, error->word, error->text, error->message()});
}

// Builds a pin trace from Python's edge list, checking each edge on the way, and has the WS2812
// decoder find the last frame in it. Broken timing and a missing frame both arrive as a ValueError
// with the decoder's reason.
std::vector<ws2812::Rgb> decode_frame(const py::iterable& edges, uint64_t start, const py::object& start_level,
                                      const std::optional<uint64_t>& end)
{
    ws2812::PinTrace trace;
    trace.start = start;
    trace.start_level = checked_level(start_level);
    // Begins at `start`, so the order test in the loop also refuses a first edge that lies before
    // the start of the trace.
    uint64_t last = start;
    for (const py::handle& edge : edges) {
        // The conversion to a tuple accepts other sequences as well, so an edge may be written
        // [120, 1] as well as (120, 1).
        const py::tuple change = py::reinterpret_borrow<py::object>(edge).cast<py::tuple>();
        if (change.size() != 2)
            throw py::value_error("an edge is a pair (cycle, level), not " + std::string(py::repr(edge)));
        // Type and sign are checked on the Python value before the cast, so a negative or
        // fractional cycle gets a message that shows it as written.
        if (!py::isinstance<py::int_>(change[0]) || py::isinstance<py::bool_>(change[0]) ||
            py::int_(change[0]) < py::int_(0))
            throw py::value_error("an edge's cycle is a whole number of cycles from 0, not " +
                                  std::string(py::repr(change[0])));
        const uint64_t cycle = change[0].cast<uint64_t>();
        const bool level = checked_level(change[1]);
        // Two edges at the same cycle are accepted; only going back in time is refused.
        if (cycle < last)
            throw py::value_error("the edge at cycle " + std::to_string(cycle) + " comes after cycle " +
                                  std::to_string(last) + ": edges go in time order, from the start");
        trace.changes.push_back({cycle, level});
        last = cycle;
    }
    // Without an end, the pin is taken to stay at its last level long enough to latch.
    trace.end = end ? *end : last + ws2812::kResetLowMinNs * ws2812::kCyclesPerMicrosecond / 1000;
    // Only an end given by the caller can fail this. The default lies a full reset time after the
    // last edge: with 50 us at 200 cycles per microsecond, a last edge at cycle 1000 gives 50000 *
    // 200 / 1000 = 10000 more, so 11000.
    if (trace.end < last)
        throw py::value_error("the end, cycle " + std::to_string(trace.end) + ", is before the last edge");
    const ws2812::Decoded decoded = ws2812::last_frame(trace);
    if (decoded.problem != ws2812::Problem::none)
        throw py::value_error(decoded.reason);
    return decoded.leds;
}

}  // namespace
}  // namespace pruss_sim

using namespace pruss_sim;

// The bindings mostly follow one order: check the arguments, check that this thread may use the
// board, then act. A refused argument therefore leaves the board as it was. Only Image and Board
// can be constructed from Python; the other classes are handed out by them or by the functions.
PYBIND11_MODULE(pruss_sim, m)
{
    m.doc() = "The simulated PRU-ICSS board (both PRU cores and their devices) and the PRU assembler, "
              "in-process, for firmware tests.";

    // Registered with ValueError as its base, so code that catches ValueError also catches a
    // failed assembly.
    py::register_exception<AsmFailure>(m, "AsmError", PyExc_ValueError).doc() =
        "The assembler's FILE:LINE: error: ... line(s), one per error.";

    py::class_<Image>(m, "Image", "An assembled program: text (instruction words) and data (data RAM bytes).")
        .def(py::init([](py::bytes text, py::bytes data) {
                 // An Image built by hand holds just the bytes given: its listing and warnings are
                 // empty and its entry is 0.
                 Image image;
                 image.text = std::move(text);
                 image.data = std::move(data);
                 return image;
             }),
             py::arg("text") = py::bytes(), py::arg("data") = py::bytes())
        .def_readonly("text", &Image::text)
        .def_readonly("data", &Image::data)
        .def_readonly("listing", &Image::listing)
        .def_readonly("entry", &Image::entry, "the .entrypoint, as a word address")
        .def_readonly("warnings", &Image::warnings)
        .def("__repr__", [](const Image& image) {
            return "<pruss_sim.Image: " + std::to_string(py::len(image.text) / 4) + " words, " +
                   std::to_string(py::len(image.data)) + " data bytes>";
        });

    m.def("assemble", &pruss_sim::assemble, py::arg("source") = py::none(), py::kw_only(),
          py::arg("path") = py::none(), py::arg("include_dirs") = std::vector<std::string>(),
          py::arg("defines") = py::dict(), py::arg("version") = 3,
          "Assembles PRU source text (or the file at path) into an Image; raises AsmError.");

    m.def("disassemble", [](uint32_t word, uint32_t pc) { return pru_core::disassemble(word, pc); },
          py::arg("word"), py::arg("pc") = 0, "One instruction word as assembler text.");

    py::class_<ProgramErrorInfo>(m, "ProgramError", "Why a core halted on a program error.")
        .def_readonly("core", &ProgramErrorInfo::core)
        .def_readonly("pc", &ProgramErrorInfo::pc)
        .def_readonly("word", &ProgramErrorInfo::word)
        .def_readonly("text", &ProgramErrorInfo::text, "the reason alone")
        .def_readonly("message", &ProgramErrorInfo::message, "PRUn: PC 0x..., word 0x...: reason")
        .def("__str__", [](const ProgramErrorInfo& e) { return e.message; })
        .def("__repr__", [](const ProgramErrorInfo& e) { return "<pruss_sim.ProgramError: " + e.message + ">"; })
        .def("__eq__", [](const ProgramErrorInfo& a, const ProgramErrorInfo& b) {
            // The message is left out of the comparison. Since the class defines __eq__ without
            // __hash__, pybind11 makes its objects unhashable: they cannot be put in a set or used
            // as dictionary keys.
            return a.core == b.core && a.pc == b.pc && a.word == b.word && a.text == b.text;
        });

    py::class_<RegistersRef>(m, "Registers", "r0..r31 of a core; r31 reads the inputs and host interrupts.")
        .def("__len__", [](const RegistersRef&) { return 32; })
        .def("__getitem__",
             [](const RegistersRef& ref, long index) {
                 const unsigned reg = checked_register(index);
                 ref.board->check_access();
                 const pru_core::Core& core = ref.board->board().core(ref.n);
                 // r31 is not stored with the other registers but computed by the core from its
                 // inputs and interrupts, so it has its own way of being read.
                 return reg == 31 ? core.r31() : core.registers().reg(reg);
             })
        .def("__setitem__",
             [](const RegistersRef& ref, long index, const py::object& value) {
                 const unsigned reg = checked_register(index);
                 const uint32_t word = checked_u32(value, "r" + std::to_string(reg) + " value");
                 // What r31 shows comes from the pins, so a value stored here would have no place
                 // to go; the message names the pin to set instead.
                 if (reg == 31)
                     throw py::value_error("r31 reads the inputs: set them with board.pins['pru" +
                                           std::to_string(ref.n) + ".r31.N']");
                 ref.board->check_access();
                 ref.board->board().set_register(ref.n, reg, word);
             })
        .def("__iter__", [](const RegistersRef& ref) {
            // The values are gathered into a list first, so a loop over the registers sees them
            // all at one moment, even if its body steps the core. r31 is added last, outside the
            // loop over r0 to r30.
            py::list values;
            ref.board->check_access();
            const pru_core::Core& core = ref.board->board().core(ref.n);
            for (unsigned reg = 0; reg < 31; ++reg)
                values.append(core.registers().reg(reg));
            values.append(core.r31());
            return py::iter(values);
        });

    py::class_<CoreRef>(m, "Core", "One PRU core of a board.")
        .def_property_readonly("index", [](const CoreRef& ref) { return ref.n; })
        .def("load", &load, py::arg("text"), py::arg("data") = py::none(),
             "Halts the core, then puts text (bytes, a path or an Image) in its instruction RAM and "
             "data (bytes or a path; an Image's own by default) in its data RAM.")
        .def(
            "start",
            [](const CoreRef& ref, long pc) {
                // Called for its thread check alone; the result is not used.
                ref.core();
                if (pc < 0 || pc >= static_cast<long>(pru_core::kIramWords))
                    throw py::index_error("start word " + std::to_string(pc) +
                                          " is outside the instruction RAM (0..2047)");
                ref.board->board().start(ref.n, static_cast<uint32_t>(pc));
            },
            py::arg("pc") = 0, "Resets the core and runs it from instruction word pc.")
        .def("halt",
             [](const CoreRef& ref) {
                 ref.board->check_access();
                 ref.board->board().halt(ref.n);
             })
        .def(
            "reset",
            [](const CoreRef& ref) {
                ref.board->check_access();
                ref.board->board().reset(ref.n);
            },
            "Resets the core (its PC to the start word) and leaves it halted: a running core stops.")
        .def(
            "step",
            [](const CoreRef& ref, long count) {
                if (count < 0)
                    throw py::value_error("cannot step " + std::to_string(count) + " instructions");
                // Whether the core is halted and the board free is checked in PyBoard::step(),
                // which also marks the board as running for the duration.
                return ref.board->step(ref.n, static_cast<uint64_t>(count));
            },
            py::arg("n") = 1, "Executes n instructions of the halted core; returns the board cycles that took.")
        .def_property_readonly("pc", [](const CoreRef& ref) { return ref.core().pc(); })
        .def_property_readonly("running", [](const CoreRef& ref) { return ref.core().enabled(); },
                               "enabled: executing or asleep")
        .def_property_readonly("sleeping", [](const CoreRef& ref) {
            return ref.core().state() == pru_core::RunState::sleeping;
        })
        .def_property_readonly("cycle", [](const CoreRef& ref) { return ref.core().control_read(pru_core::kRegCycle); },
                               "the CYCLE counter")
        .def_property_readonly("stall", [](const CoreRef& ref) { return ref.core().control_read(pru_core::kRegStall); },
                               "the STALL counter")
        .def_property_readonly("regs", [](const CoreRef& ref) { return RegistersRef{ref.board, ref.n}; })
        .def_property_readonly("error", [](const CoreRef& ref) { return program_error(ref.core()); })
        .def("__repr__", [](const CoreRef& ref) {
            const pru_core::Core& core = ref.core();
            return "<pruss_sim.Core pru" + std::to_string(ref.n) + ": " + (core.enabled() ? "running" : "halted") +
                   ", pc " + std::to_string(core.pc()) + ">";
        });

    py::class_<PinsRef>(m, "Pins", "The board's pins by name: pru0.r30.N, pru0.r31.N, gpioM.N, ecap0.apwm.")
        .def("__getitem__",
             [](const PinsRef& ref, const std::string& name) -> py::object {
                 const Pin pin = checked_pin(name);
                 ref.board->check_access();
                 ProcessBoard& board = ref.board->board();
                 // Read through the core and not the pin words, so that bits driven by host
                 // interrupts show up. The shift binds tighter than the &: with r31 at 0x40000000,
                 // bit 30 gives 1 and bit 29 gives 0.
                 if (pin.kind == PinKind::r31)  // the host interrupts too
                     return py::object(py::int_(board.core(pin.unit).r31() >> pin.bit & 1));
                 if (pin.kind == PinKind::ain)
                     return py::object(py::float_(board.pins().words().ain[pin.bit]));
                 return py::object(py::int_(static_cast<int>(board.pins().words().level(pin))));
             })
        .def("__setitem__", [](const PinsRef& ref, const std::string& name, const py::object& value) {
            const Pin pin = checked_pin(name);
            // Refuses outputs and bad levels before the board is touched. Of the two results only
            // the one that fits the pin's kind is used below.
            const auto [level, volts] = input_level(pin, value);
            ref.board->check_access();
            if (pin.kind == PinKind::ain)
                ref.board->board().pins().set_analog_input(pin.bit, volts);
            else
                ref.board->board().pins().set_input(pin, level);
        });

    py::class_<UartRef>(m, "Uart", "UART0 of the PRU-ICSS.")
        .def_property_readonly("sent", [](const UartRef& ref) {
            ref.board->check_access();
            return py::bytes(ref.board->board().uart_sent());
        }, "the bytes firmware transmitted so far")
        .def(
            "send",
            [](const UartRef& ref, const py::object& data) {
                std::string bytes;
                if (py::isinstance<py::str>(data))
                    bytes = data.cast<std::string>();
                else if (py::isinstance<py::bytes>(data) || py::isinstance<py::bytearray>(data))
                    bytes = py::bytes(data);
                else
                    throw py::type_error("send takes bytes or a str (sent as UTF-8)");
                ref.board->check_access();
                ref.board->board().uart_send(bytes);
            },
            py::arg("data"),
            "Characters on the receive pin from the board's clock on, back to back at the baud rate firmware set.");

    py::class_<PyBoard, BoardRef>(
        m, "Board", py::custom_type_setup([](PyHeapTypeObject* heap_type) {
            // The scheduled callbacks may refer to the board: the collector sees them.
            auto* type = &heap_type->ht_type;
            // With this flag Python tracks Board objects in its cycle collector, which then relies
            // on the two functions set below.
            type->tp_flags |= Py_TPFLAGS_HAVE_GC;
            type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
                int result = 0;
                if (PyBoard* board = board_of(self))
                    board->traverse(visit, arg, result);
                // An instance of a heap type holds a reference to its type, and since Python 3.9
                // its traverse function has to report that as well.
                Py_VISIT(Py_TYPE(self));
                return result;
            };
            type->tp_clear = [](PyObject* self) {
                // The board may not exist yet, for an object whose construction did not complete;
                // there is nothing to release then.
                if (PyBoard* board = board_of(self))
                    board->clear();
                return 0;
            };
        }),
        "A simulated AM335x PRU-ICSS board: both cores, their memories and devices.")
        .def(py::init([](const std::string& variant, bool ocp_open, bool exact, bool adc_reset, double adc_noise,
                         uint64_t adc_seed, const std::optional<std::string>& engine) {
                 const std::optional<Variant> known = parse_variant(variant);
                 if (!known)
                     throw py::value_error("unknown variant '" + variant + "' (am33xx, am18xx or unknown)");
                 // The other variants are known names, so they get a message of their own, apart
                 // from that for a misspelt one.
                 if (*known != Variant::am33xx)
                     throw py::value_error(std::string("an ") + variant_name(*known) +
                                           " board cannot run: the simulated cores are AM33XX only");
                 // The negated form also refuses NaN, for which both comparisons are false.
                 if (!(adc_noise >= 0 && adc_noise <= 4096))
                     throw py::value_error("adc_noise " + std::to_string(adc_noise) +
                                           " is not a number of codes (LSB) from 0 to 4096");
                 // The engine is settled before the board is made, so an unavailable one raises
                 // without building anything.
                 const pru_core::Engine chosen = engine ? checked_engine(*engine) : default_engine();
                 auto board = std::make_shared<PyBoard>(ocp_open, AdcOptions{adc_reset, adc_noise, adc_seed}, exact);
                 board->board().pruss().set_engine(chosen);
                 return board;
             }),
             py::arg("variant") = "am33xx", py::kw_only(), py::arg("ocp_open") = false, py::arg("exact") = false,
             py::arg("adc_reset") = false, py::arg("adc_noise") = 0.0, py::arg("adc_seed") = 1,
             py::arg("engine") = py::none())
        .def_property(
            "engine",
            [](const BoardRef& board) {
                return std::string(board->board().pruss().engine() == pru_core::Engine::jit ? "jit" : "interp");
            },
            [](const BoardRef& board, const std::string& engine) {
                const pru_core::Engine chosen = checked_engine(engine);
                // Stricter than the setter of `exact`: the engine cannot be changed while a run is
                // under way, not even from a callback on the running thread.
                board->check_can_run();
                board->board().pruss().set_engine(chosen);
            },
            "jit (the block compiler, where the build has it) or interp (the interpreter), as pruss-sim run "
            "--engine; both give the same results")
        .def_property_readonly("pru0", [](const BoardRef& board) { return CoreRef{board, 0}; })
        .def_property_readonly("pru1", [](const BoardRef& board) { return CoreRef{board, 1}; })
        .def_property_readonly("pru", [](const BoardRef& board) {
            return py::make_tuple(CoreRef{board, 0}, CoreRef{board, 1});
        })
        .def_property_readonly("cycle", [](const BoardRef& board) {
            board->check_access();
            return board->board().clock();
        }, "the board's clock: 200 MHz cycles since it was made")
        .def_property(
            "exact", [](const BoardRef& board) { return board->board().pruss().exact(); },
            [](const BoardRef& board, bool exact) {
                // Only the thread is checked, so a callback may switch the mode in the middle of a
                // run, for instance to go cycle by cycle from a certain point on.
                board->check_access();
                board->board().pruss().set_exact(exact);
            },
            "True: the cores take turns cycle by cycle (the reference the fast run equals)")
        .def(
            "run",
            [](const BoardRef& board, long cycles) {
                // Refused before the cast, which would turn -1 into a run of 2^64 - 1 cycles.
                if (cycles < 0)
                    throw py::value_error("cannot run " + std::to_string(cycles) + " cycles");
                return board->run(static_cast<uint64_t>(cycles), py::none());
            },
            py::arg("cycles"),
            "Runs the board; returns the cycles run, fewer once both cores are halted or stop() is called.")
        .def(
            "run_until",
            [](const BoardRef& board, const py::function& predicate, long max_cycles) {
                if (max_cycles < 0)
                    throw py::value_error("cannot run " + std::to_string(max_cycles) + " cycles");
                return board->run(static_cast<uint64_t>(max_cycles), predicate);
            },
            py::arg("predicate"), py::arg("max_cycles"),
            "Runs until predicate() is true (asked before the run, after each callback and every "
            "10 000 cycles), at most max_cycles; returns the cycles run.")
        .def("stop", [](const BoardRef& board) { board->stop(); }, "Ends the run under way after this callback.")
        .def(
            "read",
            [](const BoardRef& board, const py::object& memory, long word, const py::object& count) -> py::object {
                board->check_access();
                long words = 1;
                // Leaving count out gives a bare int, while count=1 gives a list with one element,
                // so code that passes a variable count always gets a list.
                if (!count.is_none()) {
                    words = count.cast<long>();
                    if (words < 1)
                        throw py::value_error("count must be at least 1");
                }
                // Checks the whole range ahead of the first read. The loop below then only adds 4
                // bytes per word: with an offset of 0x100, word i = 3 is read at 0x10c.
                const uint32_t offset = offset_of(*board, memory, word, static_cast<uint64_t>(words));
                if (count.is_none())
                    return py::int_(board->board().read_word(offset));
                py::list values;
                for (long i = 0; i < words; ++i)
                    values.append(board->board().read_word(offset + 4 * static_cast<uint32_t>(i)));
                return std::move(values);
            },
            py::arg("memory"), py::arg("word"), py::arg("count") = py::none(),
            "Word `word` of a memory (pru0-dram, pru1-dram, shared, pru0-iram, pru1-iram, ddr, or a byte "
            "offset into the board's memory as pruss-sim read takes it); a list of `count` words when given.")
        .def(
            "write",
            [](const BoardRef& board, const py::object& memory, long word, const py::object& values) {
                board->check_access();
                std::vector<uint32_t> words;
                // A bool also takes this branch, and is refused by checked_u32.
                if (py::isinstance<py::int_>(values)) {
                    words.push_back(checked_u32(values, "value"));
                } else {
                    for (const py::handle& value : values)
                        words.push_back(checked_u32(value, "value"));
                }
                if (words.empty())
                    throw py::value_error("no values to write");
                // All values have been converted by now and the whole range is checked here, so a
                // bad value or a list that is too long raises before a single word is stored.
                const uint32_t offset = offset_of(*board, memory, word, words.size());
                for (size_t i = 0; i < words.size(); ++i)
                    board->board().write_word(offset + 4 * static_cast<uint32_t>(i), words[i]);
                board->board().pruss().sync();
            },
            py::arg("memory"), py::arg("word"), py::arg("values"), "Stores a value, or each of a list, from word `word` on.")
        .def(
            "devmem",
            [](const BoardRef& board, const py::object& address, const py::object& value, unsigned width) -> py::object {
                const uint32_t where = checked_u32(address, "address");
                // Whether this holds a value decides between a load and a store, so a store of 0
                // remains distinct from a load.
                std::optional<uint32_t> stored;
                if (!value.is_none())
                    stored = checked_u32(value, "value");
                const std::string address_text = "0x" + hex_digits(where);
                // One call judges address, width and value together. A width other than 8, 16 or
                // 32 gets a message of its own in place of the one returned.
                if (const std::optional<std::string> why =
                        bad_host_access(where, width, stored, address_text, stored ? std::to_string(*stored) : ""))
                    throw py::value_error(width != 8 && width != 16 && width != 32
                                              ? "width " + std::to_string(width) + " is not 8, 16 or 32"
                                              : *why);
                board->check_access();
                try {
                    // devmem counts in bytes: a width of 16 bits is passed as 2. A store gives
                    // None back to Python and ignores what devmem returned.
                    const uint32_t read = board->board().devmem(where, width / 8, stored);
                    return stored ? py::object(py::none()) : py::object(py::int_(read));
                } catch (const BoardError& error) {
                    throw py::value_error(error.what());
                }
            },
            py::arg("address"), py::arg("value") = py::none(), py::arg("width") = 32,
            "A load (no value) or store of `width` bits at a SoC address as the host sees it through /dev/mem, "
            "as pruss-sim devmem: the board's devices, the PRU-ICSS window at 0x4a300000, the DDR pool.")
        .def_property_readonly("pins", [](const BoardRef& board) { return PinsRef{board}; })
        .def(
            "at",
            [](const BoardRef& board, long cycle, const py::function& callback) {
                board->at(checked_cycle(cycle), callback);
            },
            py::arg("cycle"), py::arg("callback"), "Calls callback(cycle) when the board's clock reaches cycle.")
        .def(
            "on",
            [](const BoardRef& board, const std::string& name, const std::string& edge, const py::function& callback) {
                const Pin pin = checked_pin(name);
                // Some pins can be read but have no edges to report; watching one is refused here,
                // so the callback is not left waiting in silence.
                if (const std::string no_edges = why_no_edges(pin); !no_edges.empty())
                    throw py::value_error(no_edges);
                std::optional<Edge> which;
                if (edge == "rise" || edge == "fall" || edge == "change")
                    which = edge == "rise" ? Edge::rise : edge == "fall" ? Edge::fall : Edge::change;
                else
                    throw py::value_error("edge '" + edge + "' is neither rise, fall nor change");
                board->on(pin, *which, callback);
            },
            py::arg("pin"), py::arg("edge"), py::arg("callback"),
            "Calls callback(cycle, level) for each rise, fall or change of a pin, with the board stopped "
            "right after the cycle of the change (at cycle + 1).")
        .def(
            "set_pin_at",
            [](const BoardRef& board, long cycle, const std::string& name, const py::object& value) {
                const Pin pin = checked_pin(name);
                // The level is checked now, while the caller is still on the stack, and not when
                // the cycle comes, so a bad value cannot interrupt a run later.
                const auto [level, volts] = input_level(pin, value);
                board->set_pin_at(checked_cycle(cycle), pin, level, volts);
            },
            py::arg("cycle"), py::arg("pin"), py::arg("level"),
            "Applies an input level (volts for adc.ainN) at a cycle.")
        .def(
            "send_event",
            [](const BoardRef& board, long event) {
                const unsigned checked = checked_event(event);
                board->check_access();
                board->board().send_event(checked);
            },
            py::arg("event"), "Raises a system event from the host, as prussdrv_pru_send_event.")
        .def(
            "clear_event",
            [](const BoardRef& board, long event) {
                const unsigned checked = checked_event(event);
                board->check_access();
                board->board().clear_event(checked);
            },
            py::arg("event"), "Clears a system event's status, as the host's SICR write.")
        .def("pending_events", [](const BoardRef& board) {
            board->check_access();
            return board->board().pending_events();
        }, "The system events whose status is set, in order.")
        .def_property_readonly("uart0", [](const BoardRef& board) { return UartRef{board}; })
        .def(
            "record_vcd",
            [](const BoardRef& board, const py::object& path, const std::optional<std::vector<std::string>>& pins) {
                board->check_access();
                // An empty list must be refused: leaving pins out is passed on below as an empty
                // vector, which stands for all pins, so pins=[] would record everything.
                if (pins && pins->empty())
                    throw py::value_error("pins=[] records nothing: name at least one pin, or leave pins out for all");
                try {
                    board->board().record_vcd(py::str(py::module_::import("os").attr("fsdecode")(path)),
                                              pins.value_or(std::vector<std::string>()));
                } catch (const BoardError& error) {
                    throw py::value_error(error.what());
                }
            },
            py::arg("path"), py::arg("pins") = py::none(),
            "Records every pin change from now on into a VCD, as pruss-sim run --vcd (only `pins`, a list of "
            "names, as --vcd-pins); written at each run's end, and complete at close().")
        .def(
            "trace",
            [](const BoardRef& board, const py::object& path) {
                board->check_access();
                try {
                    board->board().trace(py::str(py::module_::import("os").attr("fsdecode")(path)));
                } catch (const BoardError& error) {
                    throw py::value_error(error.what());
                }
            },
            py::arg("path"),
            "Writes every instruction from now on to a trace file, as pruss-sim run --trace (the run goes "
            "cycle by cycle meanwhile); complete at close().")
        .def("close", [](const BoardRef& board) {
            board->check_access();
            board->board().close();
        }, "Completes the recording and the trace and drops the cores' RUNSTATE, as the end of pruss-sim run "
           "does; the board can still be read and run on, unrecorded.")
        .def("__enter__", [](const BoardRef& board) { return board; })
        .def("__exit__", [](const BoardRef& board, const py::args&) {
            // Nothing is returned, which Python sees as None, so an exception raised inside the
            // `with` block carries on after the board is closed. The board object itself stays
            // usable.
            board->check_access();
            board->board().close();
        });

    py::module_ ws = m.def_submodule("ws2812", "The WS2812 LED protocol as it appears on one pin.");
    py::class_<ws2812::Rgb>(ws, "Rgb")
        .def_readonly("red", &ws2812::Rgb::red)
        .def_readonly("green", &ws2812::Rgb::green)
        .def_readonly("blue", &ws2812::Rgb::blue)
        .def("__iter__", [](const ws2812::Rgb& c) { return py::iter(py::make_tuple(c.red, c.green, c.blue)); })
        .def("__eq__", [](const ws2812::Rgb& c, const py::object& other) {
            if (py::isinstance<ws2812::Rgb>(other))
                return c == other.cast<ws2812::Rgb>();
            // Anything that is not an Rgb is compared with the colour as a tuple, so a test can
            // write leds[0] == (255, 0, 0). A list with the same numbers is not equal, as in
            // Python generally.
            return py::tuple(py::make_tuple(c.red, c.green, c.blue)).equal(other);
        })
        .def("__repr__", [](const ws2812::Rgb& c) { return ws2812::hex(c); });
    ws.def("decode", &decode_frame, py::arg("edges"), py::kw_only(), py::arg("start") = 0, py::arg("level") = 0,
           py::arg("end") = py::none(),
           "The LEDs' colours in the last complete frame of a pin's edges [(cycle, level), ...], the pin "
           "at `level` from cycle `start` (the board's start, low) and known to `end` (50 us after the "
           "last edge); ValueError when there is no frame or it breaks the timing.");
    // pruss_sim is a single extension module and not a package, so Python has no path on which to
    // find a submodule. With the entry in sys.modules, `import pruss_sim.ws2812` and `from
    // pruss_sim.ws2812 import decode` work.
    py::module_::import("sys").attr("modules")["pruss_sim.ws2812"] = ws;
}
