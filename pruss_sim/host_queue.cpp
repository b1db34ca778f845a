// SPDX-License-Identifier: MIT
#include "host_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "board.h"

namespace pruss_sim {
namespace {

// Passes device accesses through two text files in the board directory, from a process that queues
// them to the run that carries them out. queue_host_access numbers and appends an access,
// queued_host_accesses hands over the waiting ones, and answer_host_accesses writes the results
// that host_answer looks up by number. The two queue operations hold QueueLock across their read
// and rewrite; the answer file is written and read without it. Numbers keep rising after the queue
// is emptied, and the test for a taken access depends on that.
constexpr size_t kKeptAnswers = 64;  // reads answered at once; a waiting devmem finds its own
constexpr const char* kRefusedMark = " refused ";  // "NUMBER refused REASON"

std::string done_path(const std::string& dir)
{
    return dir + "/devmem.done";
}

// Holds an exclusive flock for the object's lifetime, waiting while another holder has it. The
// lock has a file of its own, so rewriting the queue leaves it undisturbed.
class QueueLock {
public:
    explicit QueueLock(const std::string& dir) : path_(dir + "/devmem.lock")
    {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            const std::string message = "cannot lock " + path_ + ": " + std::strerror(errno);
            // A constructor that throws gets no destructor call, so the descriptor is closed here,
            // once the message has used errno.
            if (fd_ >= 0)
                ::close(fd_);
            throw BoardError(message);
        }
    }
    ~QueueLock() { ::close(fd_); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    std::string path_;
    int fd_ = -1;
};

struct Queue {
    uint64_t next = 1;
    std::vector<HostAccess> accesses;
};

bool parse_u64(const std::string& text, uint64_t& value, int base)
{
    // UINT64_MAX has 20 decimal digits. strtoull would accept a minus sign and wrap the number, so
    // signs are refused first.
    if (text.empty() || text.size() > 20 || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, base);
    return *end == '\0' && errno == 0;
}

// "NUMBER 0xADDRESS WIDTH 0xVALUE|read"
bool parse_access(const std::string& line, HostAccess& access)
{
    std::istringstream words(line);
    std::string number, address, width, value, extra;
    words >> number >> address >> width >> value >> extra;
    uint64_t a = 0, w = 0, v = 0;
    // The width is checked before the modulo, so a zero never divides. Address 0x1002 with width 4
    // leaves 2 and is refused.
    if (!extra.empty() || !parse_u64(number, access.number, 10) || !parse_u64(address, a, 0) || a > UINT32_MAX ||
        !parse_u64(width, w, 10) || (w != 1 && w != 2 && w != 4) || a % w != 0)
        return false;
    access.address = static_cast<uint32_t>(a);
    access.width = static_cast<unsigned>(w);
    access.store = value != "read";
    // A missing value is not "read", so it fails here as an empty number. Width 1 with 0x1ff
    // leaves 1 after the shift by 8 and is refused.
    if (access.store && (!parse_u64(value, v, 0) || (w < 4 && v >> (8 * w)) || v > UINT32_MAX))
        return false;
    access.value = static_cast<uint32_t>(v);
    return true;
}

std::string format_access(const HostAccess& access, bool with_value)
{
    char line[96];
    std::snprintf(line, sizeof line, "%" PRIu64 " 0x%08x %u ", access.number, access.address, access.width);
    std::string text = line;
    if (access.store || with_value) {
        std::snprintf(line, sizeof line, "0x%08x", access.value);
        text += line;
    } else {
        text += "read";
    }
    return text + "\n";
}

Queue read_queue(const std::string& path)
{
    Queue queue;
    std::ifstream in(path);
    if (!in)
        return queue;
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        HostAccess access;
        if (line.compare(0, 5, "next ") == 0 && parse_u64(line.substr(5), queue.next, 10))
            continue;
        // The "next" line has to precede the accesses: without it next is still 1, and even access
        // 1 counts as damage.
        if (!parse_access(line, access) || access.number >= queue.next)
            throw BoardError(path + ":" + std::to_string(number) + ": damaged; remove it to drop the accesses queued");
        queue.accesses.push_back(access);
    }
    return queue;
}

void write_queue(const std::string& path, const Queue& queue)
{
    std::string text = "# Host accesses for the devices of a running board (pruss-sim devmem).\nnext " +
                       std::to_string(queue.next) + "\n";
    for (const HostAccess& access : queue.accesses)
        text += format_access(access, false);
    replace_file(path, text);
}

}  // namespace

std::string host_queue_path(const std::string& board_dir)
{
    return board_dir + "/devmem.queue";
}

uint64_t queue_host_access(const std::string& board_dir, HostAccess access)
{
    const QueueLock lock(board_dir);
    Queue queue = read_queue(host_queue_path(board_dir));
    access.number = queue.next++;
    queue.accesses.push_back(access);
    write_queue(host_queue_path(board_dir), queue);
    return access.number;
}

std::vector<HostAccess> queued_host_accesses(const std::string& board_dir, bool take)
{
    const QueueLock lock(board_dir);
    Queue queue = read_queue(host_queue_path(board_dir));
    std::vector<HostAccess> accesses = std::move(queue.accesses);
    if (take && !accesses.empty()) {
        // A moved-from vector has no guaranteed content, so it is cleared before the write. The
        // counter stays, so numbers are not reused.
        queue.accesses.clear();
        write_queue(host_queue_path(board_dir), queue);
    }
    return accesses;
}

// Rewrites the whole answer file, so an earlier call's answers remain only if they are passed
// again.
void answer_host_accesses(const std::string& board_dir, uint64_t taken, const std::vector<HostAccess>& reads,
                          const std::vector<HostRefusal>& refusals)
{
    std::string text = "taken " + std::to_string(taken) + "\n";
    // Of 70 reads the first 6 are dropped and the latest 64 kept.
    const size_t first = reads.size() > kKeptAnswers ? reads.size() - kKeptAnswers : 0;
    for (size_t i = first; i < reads.size(); ++i)
        text += format_access(reads[i], true);
    const size_t first_refusal = refusals.size() > kKeptAnswers ? refusals.size() - kKeptAnswers : 0;
    for (size_t i = first_refusal; i < refusals.size(); ++i) {
        std::string reason = refusals[i].reason;
        // host_answer takes one answer per line, so a reason must not span lines.
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        text += std::to_string(refusals[i].number) + kRefusedMark + reason + "\n";
    }
    replace_file(done_path(board_dir), text);
}

HostAnswer host_answer(const std::string& board_dir, uint64_t number)
{
    HostAnswer answer;
    std::ifstream in(done_path(board_dir));
    std::string line;
    uint64_t taken = 0;
    if (!std::getline(in, line) || line.compare(0, 6, "taken ") != 0 || !parse_u64(line.substr(6), taken, 10))
        return answer;
    // Numbers are handed out in order, so "taken 12" covers access 10.
    answer.taken = taken >= number;
    const std::string refused = std::to_string(number) + kRefusedMark;
    while (std::getline(in, line)) {
        HostAccess access;
        if (parse_access(line, access) && access.number == number)
            answer.value = access.value;
        else if (line.compare(0, refused.size(), refused) == 0)
            answer.refused = line.substr(refused.size());
    }
    return answer;
}

}  // namespace pruss_sim
