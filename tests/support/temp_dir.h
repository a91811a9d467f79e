// A scratch folder for one test, removed with everything in it afterwards, and
// whole-file helpers that keep every byte.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// Gives a test its own folder, made on construction and deleted with its contents on destruction,
// and reads and writes whole files. Paths from file() are plain strings that the free functions
// take, and they are of use only while the TempDir lives.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kld7q-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own buffer; on failure path_
    // stays empty.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken away the folder's write permission, which would block deleting its
    // entries; only the top folder is changed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy's destructor would delete the folder while the other object still uses it.
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A text file's lines without their line breaks, and a CSV line's cells.
inline std::vector<std::string> ReadLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  // "a,,b" gives three cells, but "a,b," only two; quotes are not interpreted.
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  return cells;
}

inline void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string FixturePath(const std::string &relative) {
  return std::string(KLD7Q_FIXTURES_DIR) + "/" + relative;
}
