// Request bodies written to the card: streamed in blocks into a temporary file beside the target
// and renamed over it only once the whole body arrived and is on the card, so a dropped phone, a
// full card or two uploads of one name never leave a truncated file where a good one was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fs/disk.h"
#include "http/server.h"
#include "result.h"

namespace lumo {

// Reads the next piece of a body into the buffer; 0 at its end.
using BodyReader = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Copies a whole body into `name` inside the open folder `dir_fd`: written to a hidden temporary
// file there (".lumo-upload-..."), flushed, then renamed over `name`. A file replaced keeps its
// permission bits and, where allowed, its owner; a new one gets 0666 before the umask. Any failure
// (a body that ends before `length`, a full card, a failed flush or rename) removes the temporary
// file and leaves `name` as it was; the error holds the system's text.
Status store_body_as(const BodyReader& read, std::optional<std::uint64_t> length, int dir_fd,
                     const std::string& name, Disk& disk = real_disk());

// store_body_as of the request's body.
Status receive_body_as(http::Request& request, int dir_fd, const std::string& name);

}  // namespace lumo
