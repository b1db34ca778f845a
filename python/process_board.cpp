// SPDX-License-Identifier: MIT
#include "process_board.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "pruss_intc.h"

namespace pruss_sim {
namespace {

// Runs two simulated PRU cores with their memory, pins, UART and ADC, and gives a host program
// access to them. Time advances in run(), which step() also uses. Running marks the shared memory
// as unpublished, and readers such as read_word() call publish() first to bring it up to date.
// Changes to a control register are followed by sync() so that the cores take them up. Callbacks
// collect edges, UART bytes and warnings in queues, while the VCD and trace recordings are each
// finished before a new one replaces them.
constexpr uint32_t kHalt = pru_core::kSoftResetN;
// A single step waits at most this long for its instruction (a load from the DDR pool
// takes tens of cycles; a core that waits for the other may take longer).
constexpr uint64_t kStepPatience = 1000000;

// Files, not names: a link or another spelling of the open recording is the same file, which
// opening the other output would truncate.
bool same_file(const std::string& a, const std::string& b)
{
    // stat() follows links, so device and inode identify the file itself. A path that does not
    // exist yet fails stat() and matches nothing.
    struct stat first {}, second {};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

ProcessBoard::ProcessBoard(bool ocp_open, const AdcOptions& adc)
{
    for (const auto& [offset, value] : reset_words(Variant::am33xx, window_size()))
        memory_.write_word(offset, value);
    if (ocp_open)
        memory_.open_ocp_port();
    if (adc.reset)
        memory_.peripherals().reset_adc();
    memory_.peripherals().adc().set_noise(adc.noise, adc.seed);
    memory_.pruss().set_sync_at_end(false);  // published when read: a run stops at every watched edge
    pins_ = std::make_unique<BoardPins>(memory_.pruss(), std::string());
    pins_->attach(memory_.peripherals());
    // The observers capture this, so the board must stay at one address for as long as the cores
    // can call them.
    for (unsigned n = 0; n < 2; ++n)
        core(n).set_pin_observer([this, n](uint64_t cycle, uint32_t r30) { pins_->r30_changed(n, cycle, r30); });
    memory_.peripherals().uart().set_byte_sink([this](uint64_t, uint8_t byte) { uart_sent_.push_back(static_cast<char>(byte)); });
    memory_.peripherals().set_warning_sink([this](const std::string& text) { warnings_.push_back(text); });
    host_bus_ = std::make_unique<HostBus>(memory_.peripherals());
    pruss().sync();
}

ProcessBoard::~ProcessBoard()
{
    // An exception that leaves a destructor ends the program, and finish_trace() throws when its
    // flush fails.
    try {
        finish_vcd();
        finish_trace();
    } catch (const std::exception&) {
        // The recording is lost with the board; a destructor has no one to tell.
    }
}

// Offsets follow the memory file: the window comes first and the DDR pool fills the last
// kDdrPoolSize bytes. An offset in neither range throws.
uint8_t* ProcessBoard::at(uint32_t offset) const
{
    const pru_core::BoardView& view = memory_.view();
    if (offset < view.window_size)
        return view.window + offset;
    const uint32_t ddr = memory_file_size(view.window_size) - kDdrPoolSize;
    // The first test keeps the unsigned subtraction from wrapping for offsets below the pool.
    if (offset >= ddr && offset - ddr < view.ddr_size)
        return view.ddr + (offset - ddr);
    throw std::out_of_range("offset outside the board's memory");
}

// Only the first call after a run synchronises; later ones cost nothing until run() clears the
// flag again.
void ProcessBoard::publish()
{
    if (!published_)
        pruss().sync();
    published_ = true;
}

uint32_t ProcessBoard::read_word(uint32_t offset)
{
    publish();
    uint32_t value;
    std::memcpy(&value, at(offset), 4);
    return value;
}

void ProcessBoard::write_word(uint32_t offset, uint32_t value)
{
    publish();
    std::memcpy(at(offset), &value, 4);
}

// Without a value this is a read. Device registers go through the host bus at the current clock,
// while window and pool addresses are served straight from memory.
uint32_t ProcessBoard::devmem(uint32_t address, unsigned width, std::optional<uint32_t> value)
{
    publish();
    const pru_core::BoardView& view = memory_.view();
    const HostTarget target = host_target(*host_bus_, address, width, view.ddr_phys, view.ddr_size);
    uint32_t result = 0;
    switch (target.kind) {
    case HostTarget::Kind::device: {
        HostAccess access;
        access.address = address;
        access.width = width;
        access.store = value.has_value();
        access.value = value.value_or(0);
        std::string error;
        if (!host_bus_->access(access, clock(), error))
            throw BoardError(error);
        result = access.value;
        break;
    }
    case HostTarget::Kind::window:
        result = host_memory_access(view.window, target.offset, true, width, value, pru_core::kIntc, pru_core::kControl);
        break;
    case HostTarget::Kind::pool:
        result = host_memory_access(view.ddr, target.offset, false, width, value, pru_core::kIntc, pru_core::kControl);
        break;
    case HostTarget::Kind::none:
        throw BoardError(host_bus_->refusal(address, width));
    }
    if (value)
        pruss().sync();  // a write of CONTROL takes effect at once
    return result;
}

void ProcessBoard::load(unsigned n, const std::vector<uint8_t>& text, const std::vector<uint8_t>& data)
{
    // The core is halted first so that it does not execute instructions while they are being
    // replaced.
    halt(n);
    std::vector<uint8_t> padded = text;
    // Rounds up to whole 4-byte instructions with zero bytes: 5 bytes become (5 + 3) / 4 * 4 = 8,
    // and 8 stay 8.
    padded.resize((padded.size() + 3) / 4 * 4);
    memory_.write_bytes(pru_core::kIram[n], padded);
    if (!data.empty())
        memory_.load_data(n, data);
}

void ProcessBoard::start(unsigned n, uint32_t pc)
{
    publish();
    memory_.start(n, pc);
    pruss().sync();
}

void ProcessBoard::halt(unsigned n)
{
    publish();
    const uint32_t control = memory_.control(n);
    // The reset bit is active low, so writing it as one stops the core without resetting it.
    // Enable and single-step are dropped by the mask.
    memory_.write_control(n, (control & pru_core::kRunState) | kHalt);
    pruss().sync();
}

void ProcessBoard::reset(unsigned n)
{
    publish();
    const uint32_t control = memory_.control(n);
    // Leaving the reset bit at zero requests the reset. The upper half is kept because it holds
    // the program counter's reset value.
    memory_.write_control(n, (control & (0xFFFF0000u | pru_core::kRunState)));
    pruss().sync();
}

// Returns the cycles that passed, not the instructions done; fewer than count are executed if the
// core reports an error.
uint64_t ProcessBoard::step(unsigned n, uint64_t count)
{
    publish();
    const uint64_t start = clock();
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t control = memory_.control(n) & ~(pru_core::kSleeping);
        memory_.write_control(n, control | pru_core::kEnable | pru_core::kSingleStep | kHalt);
        pruss().sync();
        // A single-stepped core disables itself after its instruction. Running one cycle at a time
        // ends the wait as soon as that happens.
        for (uint64_t waited = 0; core(n).enabled() && waited < kStepPatience; ++waited)
            run(1);
        if (core(n).enabled()) {
            halt(n);
            throw std::runtime_error("PRU" + std::to_string(n) + " did not finish its instruction within " +
                                     std::to_string(kStepPatience) + " cycles; halted");
        }
        if (core(n).error())
            break;
    }
    return clock() - start;
}

void ProcessBoard::set_register(unsigned n, unsigned reg, uint32_t value)
{
    if (reg == 30)
        core(n).set_r30(value);
    else
        core(n).registers().set_reg(reg, value);
}

void ProcessBoard::watch(const Pin& pin)
{
    // A second handler for the same pin would record each edge twice.
    if (std::find(watched_.begin(), watched_.end(), pin) != watched_.end())
        return;
    watched_.push_back(pin);
    pins_->on(pin, Edge::change, [this, pin](uint64_t cycle, bool level) {
        events_.push_back({cycle, pin, level});
        pruss().stop_after(cycle);  // whichever core made the edge stops after its instruction
        core(0).yield_now();
        core(1).yield_now();
    });
}

void ProcessBoard::take_events(std::vector<PinEvent>& events)
{
    // The swap hands the caller's emptied buffer back for the next events, so its capacity is
    // reused.
    events.clear();
    events.swap(events_);
    auto earlier = [](const PinEvent& a, const PinEvent& b) { return a.cycle < b.cycle; };
    // The stable sort keeps recording order within a cycle: edges at 12, 10, 12 become 10, 12, 12
    // with the two at 12 in their old order.
    if (!std::is_sorted(events.begin(), events.end(), earlier))  // the cores' edges may come out of order
        std::stable_sort(events.begin(), events.end(), earlier);
}

// The count is an upper bound, since a watched edge or a failed trace write can stop the run
// early.
void ProcessBoard::run(uint64_t cycles)
{
    pins_->run(cycles);
    published_ = false;
}

bool ProcessBoard::idle() const
{
    return memory_.pruss().quiet();
}

void ProcessBoard::send_event(unsigned event)
{
    memory_.raise_event(event);
}

void ProcessBoard::clear_event(unsigned event)
{
    // SICR takes the event's number, not a bit mask: writing 17 clears event 17.
    pruss_intc_write(memory_.view().word(pru_core::kIntc), PRUSS_INTC_SICR, event);
}

std::vector<unsigned> ProcessBoard::pending_events()
{
    publish();
    std::vector<unsigned> events;
    for (unsigned event = 0; event < 64; ++event) {
        if (memory_.event_pending(event))
            events.push_back(event);
    }
    return events;
}

std::vector<std::string> ProcessBoard::take_warnings()
{
    std::vector<std::string> taken;
    taken.swap(warnings_);
    return taken;
}

void ProcessBoard::record_vcd(const std::string& path, const std::vector<std::string>& pins)
{
    std::vector<VcdScope> scopes = BoardPins::vcd_scopes(pins);  // the names checked first
    if (trace_ && same_file(path, trace_path_))
        throw BoardError("the VCD file " + path + " is the trace file being written: each needs its own");
    // The checks above come first, so a bad pin name or a clash leaves the current recording
    // running.
    finish_vcd();
    auto vcd = std::make_unique<VcdWriter>(path, std::move(scopes));
    // Moving the unique_ptr afterwards does not move the writer, so the reference given to the
    // pins stays valid.
    pins_->record_to(*vcd);
    vcd_ = std::move(vcd);
    vcd_path_ = path;
}

void ProcessBoard::finish_vcd()
{
    if (!vcd_)
        return;
    // Emptying the member first makes a later call do nothing, even if finish() throws.
    std::unique_ptr<VcdWriter> vcd = std::move(vcd_);
    pins_->stop_recording();
    vcd->finish(clock());
}

void ProcessBoard::trace(const std::string& path)
{
    if (vcd_ && same_file(path, vcd_path_))
        throw BoardError("the trace file " + path + " is the VCD file being recorded: each needs its own");
    finish_trace();
    // A write that fails ends the run at once; the run's caller hears of it (check_trace).
    trace_ = std::make_unique<TraceFile>(path, [this] { pruss().stop_after(pruss().clock()); });
    trace_path_ = path;
    for (unsigned n = 0; n < 2; ++n)
        core(n).set_trace_observer([this](const pru_core::TraceRecord& record) { trace_->write(record); });
}

void ProcessBoard::finish_trace()
{
    if (!trace_)
        return;
    // The observers dereference trace_, so they are removed before it is destroyed.
    for (unsigned n = 0; n < 2; ++n)
        core(n).set_trace_observer({});
    const bool written = trace_->flush();
    // The error code is read before the file object goes. The throw comes after the reset, so a
    // failure is reported once.
    const int error = trace_->error();
    trace_.reset();
    if (!written)
        throw BoardError("cannot write the trace file " + trace_path_ + ": " + std::strerror(error));
}

void ProcessBoard::check_trace()
{
    if (trace_ && trace_->error())
        finish_trace();
}

void ProcessBoard::uart_send(const std::string& bytes)
{
    memory_.peripherals().uart().receive(bytes, clock());
}

void ProcessBoard::close()
{
    finish_vcd();
    finish_trace();
    pruss().release();  // synchronises, then drops RUNSTATE: nothing to publish after it
    published_ = true;
}

}  // namespace pruss_sim
