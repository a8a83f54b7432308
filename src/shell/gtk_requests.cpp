// Reading the pages' requests and writing the core's messages to them, for
// the GTK backend (see gtk_requests.hpp).
#include "shell/gtk_requests.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "base/console.hpp"
#include "base/threads.hpp"
#include "base/utf8.hpp"

namespace tarnwick::shell {

namespace {

// Work taken off the main thread, done on one thread of its own in the
// order it was handed over: what it posts back to the main loop arrives
// there in that order too.
class SerialWorker {
public:
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(queue_->mutex);
            // Started on first use; it lives until the process ends.
            if (!queue_->started) queue_->started = spawn_detached([queue = queue_] { run(*queue); }).ok();
            if (queue_->started) {
                queue_->jobs.push_back(std::move(job));
                queue_->ready.notify_one();
                return;
            }
        }
        // Without a thread the work is done where it is handed over.
        job();
    }

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> jobs;
        bool started = false;
    };

    static void run(Queue& queue) {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(queue.mutex);
                queue.ready.wait(lock, [&queue] { return !queue.jobs.empty(); });
                job = std::move(queue.jobs.front());
                queue.jobs.pop_front();
            }
            // A piece of work that throws must not stop the ones after it.
            try {
                job();
            } catch (const std::exception& e) {
                console_err(std::string("[Shell] work off the main thread failed: ") + e.what());
            }
        }
    }

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

// The pages' requests are read here, off the main thread: a full
// collection's message is a few megabytes.
SerialWorker& request_reader() {
    static auto* worker = new SerialWorker();
    return *worker;
}

// The script that hands a message to a page is written here, off the main
// thread: a full collection's answer is over a megabyte.
SerialWorker& message_writer() {
    static auto* worker = new SerialWorker();
    return *worker;
}

// The answer to the request with this id, sent to the page of `label`.
Responder::Send answer_sender(const std::weak_ptr<AppCore>& weak, const std::string& label, const Json& id) {
    return [weak, label, id](bool ok, Json value) {
        auto target = weak.lock();
        if (!target) return;
        Json answer =
            ok ? Json{{"id", id}, {"ok", std::move(value)}} : Json{{"id", id}, {"error", std::move(value)}};
        deliver_to_pages(*target, PageMessage{label, std::move(answer), ""});
    };
}

// Reads one request of a page, off the main thread, and hands it to the
// main loop. A request that cannot be read is refused with its fault, and
// one over its command's limit is refused unread; the main loop answers the
// refusal after the requests before it. A message whose id cannot be read
// cannot be answered (the bridge writes none).
void read_request(const std::weak_ptr<AppCore>& weak, const std::string& label, std::string_view text) {
    auto core = weak.lock();
    if (!core) return;
    AppHandle app{core};
    const auto refuse = [&app, &weak, &label](const Json& id, std::string fault) {
        (void)post_to_main(app, [send = answer_sender(weak, label, id), fault = std::move(fault)] {
            send(false, Json(fault));
        });
    };
    auto read = read_page_request(text);
    if (!read.ok()) {
        if (auto id = read_request_id(text)) refuse(*id, read.error());
        return;
    }
    auto request = std::make_shared<PageRequest>(std::move(read).value());
    if (auto refusal = argument_limit_refusal(*core, request->cmd, request->args_bytes))
        return refuse(request->id, std::move(*refusal));
    if (auto split = split_arguments(*request); !split.ok()) return refuse(request->id, split.error());
    Json id = request->id;
    Responder::SendText send_text = [weak, label, id](std::string json_text) {
        auto target = weak.lock();
        if (!target) return;
        deliver_to_pages(*target, PageMessage{label, Json(), "", std::move(json_text), id});
    };
    // A command that runs on the main loop has its arguments decoded here.
    std::function<void()> step = prepare_page_request(app, label, request->cmd, std::move(request->args),
                                                      request->bytes, answer_sender(weak, label, id),
                                                      std::move(send_text), std::move(request->raw_args));
    (void)post_to_main(app, [step = std::move(step)]() mutable {
        step();
        // What the command held (a full collection's cards) is freed here,
        // off the main thread.
        request_reader().post([released = std::move(step)] {});
    });
}

// The script that hands `message` (JSON text) to a page's bridge. The
// message travels as a string literal, so nothing from a payload is ever
// read as script.
std::string receive_script(std::string_view message) {
    static constexpr std::string_view kOpen =
        "if (window.__TARNWICK_RECEIVE__) window.__TARNWICK_RECEIVE__(\"";
    static constexpr std::string_view kClose = "\");";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string script;
    script.reserve(kOpen.size() + message.size() + message.size() / 4 + kClose.size());
    script += kOpen;
    for (size_t i = 0; i < message.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(message[i]);
        if (c == '"' || c == '\\') {
            script += '\\';
            script += static_cast<char>(c);
        } else if (c < 0x20) {
            script += "\\u00";
            script += kHex[c >> 4];
            script += kHex[c & 0xF];
        } else if (c >= 0x80) {
            // Everything beyond ASCII as \u escapes: a script of ASCII alone
            // is taken over by the web view as its bytes.
            char32_t code = 0;
            size_t extra = 0;
            if ((c & 0xE0) == 0xC0) {
                code = c & 0x1F;
                extra = 1;
            } else if ((c & 0xF0) == 0xE0) {
                code = c & 0x0F;
                extra = 2;
            } else {
                code = c & 0x07;
                extra = 3;
            }
            for (size_t k = 0; k < extra && i + 1 < message.size(); ++k)
                code = (code << 6) | (static_cast<unsigned char>(message[++i]) & 0x3F);
            auto unit = [&script](char32_t u) {
                script += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) script += kHex[(u >> shift) & 0xF];
            };
            if (code >= 0x10000) {
                code -= 0x10000;
                unit(0xD800 + (code >> 10));
                unit(0xDC00 + (code & 0x3FF));
            } else {
                unit(code);
            }
        } else {
            script += static_cast<char>(c);
        }
    }
    script += kClose;
    return script;
}

}  // namespace

void take_page_request(std::weak_ptr<AppCore> core, std::string label, OwnedText text) {
    request_reader().post(
        [weak = std::move(core), label = std::move(label), text] { read_request(weak, label, text.get()); });
}

void take_page_request_body(std::weak_ptr<AppCore> core, std::string label,
                            std::shared_ptr<GInputStream> body) {
    request_reader().post([weak = std::move(core), label = std::move(label), owned = std::move(body)] {
        std::string text;
        constexpr size_t kChunkBytes = 256 * 1024;
        for (;;) {
            const size_t had = text.size();
            text.resize(had + kChunkBytes);
            const gssize n =
                g_input_stream_read(owned.get(), text.data() + had, kChunkBytes, nullptr, nullptr);
            text.resize(had + static_cast<size_t>(std::max<gssize>(n, 0)));
            if (n <= 0) break;
        }
        read_request(weak, label, text);
    });
}

void write_page_message(std::weak_ptr<AppCore> running, PageMessage message, HandOver hand_over) {
    auto shared = std::make_shared<PageMessage>(std::move(message));
    message_writer().post([running = std::move(running), shared, hand_over] {
        auto core = running.lock();
        if (!core) return;
        std::string text = shared->answer_id ? answer_json_text(*shared->answer_id, shared->text)
                           : shared->text.empty()
                               ? shared->message.dump(-1, ' ', false, Json::error_handler_t::replace)
                               : std::move(shared->text);
        if (!is_valid_utf8(text.data(), text.size())) text = utf8_lossy(text);
        auto script = std::make_shared<std::string>(receive_script(text));
        shared->message = Json();
        std::string().swap(shared->text);  // freed here, not on the main thread
        std::weak_ptr<AppCore> weak = core;
        (void)post_to_main(AppHandle{core}, [weak, shared, script, hand_over]() mutable {
            if (auto target = weak.lock()) hand_over(*target, *shared, *script);
            // The script is freed here, off the main thread.
            message_writer().post([released = std::move(script)] {});
        });
    });
}

}  // namespace tarnwick::shell
