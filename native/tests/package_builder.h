// ZIP packages for update and install tests, written by Python's zipfile so the archives come from
// an independent writer: names are stored exactly as given (absolute or climbing ones too).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace lumo::test {

struct PackageEntry {
  std::string name;  // a name ending in "/" is a folder
  std::string data;
  unsigned mode = 0644;
  bool stored = false;  // true: no compression, so the data appears in the archive as it is
};

// The archive's bytes; with `exact_size` a comment pads it to that many bytes.
inline std::string build_package(const std::vector<PackageEntry>& entries,
                                 std::optional<std::size_t> exact_size = std::nullopt) {
  TempDir dir;
  std::string script =
      "import sys, zipfile\n"
      "entries = []\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string data_file = (dir / ("data" + std::to_string(i))).string();
    write_file(data_file, entries[i].data);
    write_file(dir / ("name" + std::to_string(i)), entries[i].name);
    script += "entries.append((open(" + std::string("'") +
              (dir / ("name" + std::to_string(i))).string() +
              "','rb').read().decode('utf-8','surrogateescape'), open('" + data_file +
              "','rb').read(), " + std::to_string(entries[i].mode) + ", " +
              (entries[i].stored ? "True" : "False") + "))\n";
  }
  script +=
      "def write(path, comment):\n"
      "    with zipfile.ZipFile(path, 'w') as z:\n"
      "        for name, data, mode, stored in entries:\n"
      "            info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))\n"
      "            folder = name.endswith('/')\n"
      "            info.external_attr = ((0o40000 if folder else 0o100000) | mode) << 16\n"
      "            info.compress_type = zipfile.ZIP_STORED if stored or folder else "
      "zipfile.ZIP_DEFLATED\n"
      "            z.writestr(info, data)\n"
      "        z.comment = comment\n"
      "path = sys.argv[1]\n"
      "write(path, b'')\n";
  if (exact_size) {
    script +=
        "import os\n"
        "missing = " +
        std::to_string(*exact_size) +
        " - os.path.getsize(path)\n"
        "assert 0 <= missing <= 65535, missing\n"
        "write(path, b'c' * missing)\n";
  }
  write_file(dir / "make.py", script);
  const CommandOutput r =
      run_command({"/usr/bin/python3", (dir / "make.py").string(), (dir / "out.zip").string()});
  if (r.exit_code != 0) throw std::runtime_error("zip builder failed: " + r.err);
  return read_file(dir / "out.zip");
}

// Bytes that do not compress, seeded so every run builds the same package.
inline std::string incompressible(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return bytes;
}

}  // namespace lumo::test
