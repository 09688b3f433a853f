// Reads a ZIP archive back with the host's Python zipfile (in a process without a UTF-8 locale) and
// `unzip -t`, for tests of the runner's archives.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "test_support.h"

namespace lumo::test {

struct ZipEntryInfo {
  std::string date;   // "Y-M-D h:m:s" from the DOS fields
  unsigned mode = 0;  // Unix mode from the external attributes
  int method = -1;    // 0 stored, 8 deflate
  bool utf8_flag = false;
  std::string data;  // the entry's bytes (checked against its CRC while read)
};

struct ZipReport {
  bool readable = false;                        // Python read every entry and its CRC matched
  bool unzip_ok = false;                        // `unzip -t` found no error
  std::string errors;                           // what went wrong, for test messages
  std::map<std::string, ZipEntryInfo> entries;  // by entry name
  std::vector<std::string> order;               // entry names in archive order
};

inline ZipReport inspect_zip(const std::filesystem::path& zip) {
  static const char* kScript = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    data = z.read(i.filename)
    y, mo, d, h, mi, s = i.date_time
    sys.stdout.buffer.write(("E\t%s\t%04d-%02d-%02d %02d:%02d:%02d\t%o\t%d\t%d\t%s\n" % (
        i.filename.encode('utf-8').hex(), y, mo, d, h, mi, s, i.external_attr >> 16,
        i.compress_type, 1 if i.flag_bits & 0x800 else 0, data.hex())).encode())
print("OK")
)PY";
  ZipReport report;
  const CommandOutput py =
      run_command({"env", "LC_ALL=C", "LANG=C", "LANGUAGE=", "python3", "-c", kScript, zip});
  report.errors = py.err;
  auto unhex = [](const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  };
  std::size_t pos = 0;
  while (pos < py.out.size()) {
    std::size_t end = py.out.find('\n', pos);
    if (end == std::string::npos) end = py.out.size();
    const std::string line = py.out.substr(pos, end - pos);
    pos = end + 1;
    if (line == "OK") {
      report.readable = py.exit_code == 0;
      continue;
    }
    if (line.rfind("E\t", 0) != 0) continue;
    std::vector<std::string> f;
    std::size_t p = 2;
    for (;;) {
      const std::size_t t = line.find('\t', p);
      f.push_back(line.substr(p, t == std::string::npos ? std::string::npos : t - p));
      if (t == std::string::npos) break;
      p = t + 1;
    }
    if (f.size() != 6) continue;
    ZipEntryInfo info;
    info.date = f[1];
    info.mode = static_cast<unsigned>(std::stoul(f[2], nullptr, 8));
    info.method = std::stoi(f[3]);
    info.utf8_flag = f[4] == "1";
    info.data = unhex(f[5]);
    const std::string name = unhex(f[0]);
    report.order.push_back(name);
    report.entries[name] = info;
  }
  const CommandOutput unzip = run_command({"env", "LC_ALL=C", "LANG=C", "unzip", "-t", zip});
  // An archive without entries is valid; unzip still says so with a warning and status 1.
  report.unzip_ok =
      unzip.exit_code == 0 ||
      (report.order.empty() && unzip.out.find("zipfile is empty") != std::string::npos);
  if (!report.unzip_ok) report.errors += unzip.out + unzip.err;
  return report;
}

}  // namespace lumo::test
