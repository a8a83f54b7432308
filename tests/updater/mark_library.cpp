// A library that leaves a mark wherever it is loaded, for the tests of what
// the install mode loads: as a crypto-library provider module, through a
// configuration file or a module folder, or by any other means (its
// constructor). The mark is one line added to the file "marks" in the
// library's own folder: "library ran: uid U euid E in <program>".
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/core.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void leave_mark() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&leave_mark), &info) == 0 || info.dli_fname == nullptr) return;
    std::string folder = info.dli_fname;
    folder = folder.substr(0, folder.rfind('/') + 1);
    char program[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length < 0) program[0] = '\0';
    char line[4352];
    const int size = std::snprintf(line, sizeof line, "library ran: uid %u euid %u in %s\n", ::getuid(),
                                   ::geteuid(), program);
    const int marks = ::open((folder + "marks").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (marks < 0) return;
    if (size > 0) (void)!::write(marks, line, static_cast<size_t>(size));
    ::close(marks);
}

__attribute__((constructor)) void loaded() { leave_mark(); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(const OSSL_CORE_HANDLE*,
                                                                         const OSSL_DISPATCH*,
                                                                         const OSSL_DISPATCH** out,
                                                                         void** context) {
    static const OSSL_DISPATCH kNothing[] = {{0, nullptr}};
    leave_mark();
    *out = kNothing;
    *context = nullptr;
    return 1;
}
