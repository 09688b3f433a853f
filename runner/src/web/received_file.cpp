/*
 * Streams a request body to a file through a Replacement. Blocks are read with the BodyReader and
 * written to the temporary file. Their total is checked against the declared length, and only
 * after that check does commit put the file in place.
 */
#include "web/received_file.h"

#include <memory>

#include "fs/replace_beside.h"
#include "posix/errno_text.h"

namespace lumo {
namespace {

constexpr std::size_t kBodyBlock = 256 * 1024;

}  // namespace

Status store_body_as(const BodyReader& read, std::optional<std::uint64_t> length, int dir_fd,
                     const std::string& name, Disk& disk) {
  // The hidden temporary file is created in the target folder, with 0666 as the mode for a new
  // file.
  auto file = Replacement::begin(dir_fd, name, "upload", 0666, disk);
  if (!file) return errno_error(file.error().code);
  // One 256 KiB block is reused for every read and freed when the function returns.
  const std::unique_ptr<char[]> block(new char[kBodyBlock]);
  std::uint64_t received = 0;
  for (;;) {
    auto got = read(block.get(), kBodyBlock);
    // A read error ends the copy before commit, so the target is left as it was.
    if (!got) return got.error();
    if (*got == 0) break;
    received += *got;
    if (Status written = file->write(block.get(), *got); !written)
      return errno_error(written.error().code);
  }
  // The facility ends a body at its declared length; fewer bytes means the client went away.
  if (length && received != *length)
    return make_error("the request body ended after " + std::to_string(received) + " of " +
                      std::to_string(*length) + " bytes");
  // Flush::Always asks for the data to reach the card before the rename.
  if (Status put = file->commit(Flush::Always); !put) return errno_error(put.error().code);
  return Status::success();
}

Status receive_body_as(http::Request& request, int dir_fd, const std::string& name) {
  // The disk argument is left out, so the default real_disk() is used.
  return store_body_as(
      [&request](char* buffer, std::size_t size) { return request.read_body(buffer, size); },
      request.content_length(), dir_fd, name);
}

}  // namespace lumo
