/*
 * Routes each console line either to a sink installed by tests or to the standard stream. Emitters
 * take a shared lock, so lines from many threads never wait on each other, while replacing the
 * sink waits for all of them.
 */
#include "base/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

namespace tarnwick {
namespace {

std::shared_mutex sink_mutex;
ConsoleSink sink;

// The newline is appended first, so the line and its terminator go out in one write where
// possible; a short write resumes where it stopped, and EINTR retries.
void write_line(int fd, std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed or broken stream loses the line, never the process
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

void emit(Stream stream, std::string_view line) {
    {
        // The sink runs while the shared lock is held, so set_console_sink waits until no call is
        // in progress.
        std::shared_lock lock(sink_mutex);
        if (sink) {
            sink(stream, line);
            return;
        }
    }
    write_line(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, line);
}

}  // namespace

void console_out(std::string_view line) { emit(Stream::Out, line); }
void console_err(std::string_view line) { emit(Stream::Err, line); }

void set_console_sink(ConsoleSink new_sink) {
    std::unique_lock lock(sink_mutex);
    sink = std::move(new_sink);
}

}  // namespace tarnwick
