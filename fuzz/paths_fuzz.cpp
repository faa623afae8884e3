// ADD_SLASH, NO_SLASH and DISKROOM on any path.
//
// Input: flags (byte), then the path (Rest). Flags: bit 0 passes an empty
// path as the null HostString.
#include "fuzz_support.h"

namespace {

std::optional<std::string> ExpectedWithSlash(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (path.back() == '\\') return path;
  // No string holds 65,536 bytes.
  if (path.size() == tarnel::vbhost::kMaxStringLength) return std::nullopt;
  return path + '\\';
}

std::optional<std::string> ExpectedWithoutSlash(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (path.size() >= 4 && path.back() == '\\') return path.substr(0, path.size() - 1);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnel::fuzz;
  Input input(data, size);
  const uint8_t flags = input.Byte();
  const std::string path = input.Rest();

  RunTwice([&] {
    Session session;
    HostString path_arg = session.Arg(path, flags & 1);
    const std::optional<std::string> with = session.Result(ADD_SLASH(path_arg));
    FUZZ_CHECK_MSG(with == ExpectedWithSlash(path), "ADD_SLASH(" + Show(path) + ") gave " + (with ? Show(*with) : "null"));
    const std::optional<std::string> without = session.Result(NO_SLASH(path_arg));
    FUZZ_CHECK_MSG(without == ExpectedWithoutSlash(path),
                   "NO_SLASH(" + Show(path) + ") gave " + (without ? Show(*without) : "null"));
    // Free space moves while other programs write, so only its range and
    // the drives that exist are checked, not that two calls agree.
    const int32_t room = DISKROOM(path_arg);
    const char first = path.empty() ? '\0' : path.front();
    const bool names_a_drive = first == '@' || first == 'C' || first == 'c';
    FUZZ_CHECK_MSG(room >= 0 && (names_a_drive || room == 0), "DISKROOM(" + Show(path) + ") gave " + std::to_string(room));
    session.Finish();
    return Field("with", with) + Field("without", without);
  });

  WithoutHost([&] {
    tarnel::vbhost::Host host;
    HostString path_arg = host.NewString(path);
    FUZZ_CHECK(ADD_SLASH(path_arg) == nullptr && NO_SLASH(path_arg) == nullptr && DISKROOM(path_arg) == 0);
    FUZZ_CHECK(host.LiveTemporaries() == 0);
  });
  return 0;
}
