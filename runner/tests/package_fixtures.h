// ZIP packages made for the runner's tests with the host's Python zipfile, hostile ones included:
// names that leave the folder, absolute names, links, and damaged entries.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace lumo::test {

struct ZipItem {
  std::string name;         // as stored, however hostile
  std::string data;         // contents, or the target of a link
  unsigned mode = 0100644;  // Unix mode; 0120777 for a link, 040755 for a folder
};

// Writes the archive (entries stored uncompressed). With `damage_last` the last entry's stored
// bytes are changed after its CRC was taken, so reading it fails the check.
inline void make_zip(const std::filesystem::path& zip, const std::vector<ZipItem>& items,
                     bool damage_last = false) {
  static const char* kScript = R"PY(
import sys, zipfile
out, damage, spec = sys.argv[1], sys.argv[2] == "1", sys.argv[3]
last = None
with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
    for line in open(spec, "rb").read().decode().splitlines():
        name_hex, mode, data_file = line.split("\t")
        name = bytes.fromhex(name_hex).decode("utf-8", "surrogateescape")
        data = open(data_file, "rb").read()
        info = zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0))
        info.create_system = 3
        info.external_attr = int(mode, 8) << 16
        z.writestr(info, data)
        last = data
if damage and last:
    raw = open(out, "rb").read()
    at = raw.find(last)
    raw = raw[:at] + bytes([raw[at] ^ 0xFF]) + raw[at + 1:]
    open(out, "wb").write(raw)
)PY";
  TempDir work;
  std::string spec;
  for (std::size_t i = 0; i < items.size(); ++i) {
    static const char* kDigits = "0123456789abcdef";
    for (unsigned char c : items[i].name) {
      spec += kDigits[c >> 4];
      spec += kDigits[c & 15];
    }
    char mode[16];
    std::snprintf(mode, sizeof mode, "\t%o\t", items[i].mode);
    const std::filesystem::path data = work / std::to_string(i);
    write_file(data, items[i].data);
    spec += mode + data.string() + "\n";
  }
  write_file(work / "spec", spec);
  const CommandOutput made = run_command(
      {"python3", "-c", kScript, zip.string(), damage_last ? "1" : "0", (work / "spec").string()});
  if (made.exit_code != 0) throw std::runtime_error("make_zip failed: " + made.err);
}

}  // namespace lumo::test
