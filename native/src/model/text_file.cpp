#include "model/text_file.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "utf8_text.h"

namespace lumo {
namespace {

// Length of the UTF-8 sequence a lead byte starts (1 for anything that is not a lead byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

// A character split between two reads is carried to the next one.
bool readable_as_text(const std::filesystem::path& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::string data;
  char buffer[65536];
  bool valid = true;
  std::size_t got;
  while (valid && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    data.append(buffer, got);
    std::size_t cut = data.size();
    for (std::size_t back = 1; back <= 4 && back <= data.size(); ++back) {
      const auto byte = static_cast<unsigned char>(data[data.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // continuation byte: look further back
      if (sequence_length(byte) > back) cut = data.size() - back;
      break;
    }
    valid = is_valid_utf8(std::string_view(data).substr(0, cut));
    data.erase(0, cut);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return valid && !failed && is_valid_utf8(data);
}

}  // namespace lumo
