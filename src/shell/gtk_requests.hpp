// The GTK backend's side of the pages' requests and of the core's messages
// to the pages, done off the main thread: a full collection's request is a
// few megabytes and its answer over a megabyte. The backend's signal
// handlers hand requests over here; each message comes back to the main
// loop as a written script, which the backend hands to the pages.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "shell/core.hpp"

namespace tarnwick::shell {

using OwnedText = std::shared_ptr<gchar>;

// A page's request, the text of its script message: read off the main
// thread and handed to the main loop, in the order requests are handed over.
void take_page_request(std::weak_ptr<AppCore> core, std::string label, OwnedText text);

// A long request POSTed by a page: its body is read, then the request, off
// the main thread and in the same order as script messages.
void take_page_request_body(std::weak_ptr<AppCore> core, std::string label,
                            std::shared_ptr<GInputStream> body);

// On the main thread: hands a written script to the pages the message is for.
using HandOver = void (*)(AppCore& core, const PageMessage& message, const std::string& script);

// Any thread: the message is written as script off the main thread, and the
// main loop only hands it over. Messages reach the pages in the order given.
void write_page_message(std::weak_ptr<AppCore> core, PageMessage message, HandOver hand_over);

}  // namespace tarnwick::shell
