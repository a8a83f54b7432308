/*
 * Starts detached threads: spawn_detached moves the body to the heap and passes that pointer to
 * thread_entry, which owns it, runs it, logs whatever it throws and frees it.
 */
#include "base/threads.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "base/console.hpp"

namespace tarnwick {
namespace {

void* thread_entry(void* raw) {
    // Takes ownership at once, so the body is freed however it ends.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    try {
        (*body)();
    } catch (const std::exception& e) {
        console_err(std::string("thread ended with an error: ") + e.what());
    } catch (...) {
        console_err("thread ended with an unknown error");
    }
    return nullptr;
}

}  // namespace

Result<void> spawn_detached(std::function<void()> body, size_t stack_bytes) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* heap_body = new std::function<void()>(std::move(body));
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, thread_entry, heap_body);
    pthread_attr_destroy(&attr);
    // pthread_create returns the error number rather than setting errno; no thread took the body,
    // so it is freed here.
    if (rc != 0) {
        delete heap_body;
        return make_error(std::strerror(rc));
    }
    return success();
}

}  // namespace tarnwick
