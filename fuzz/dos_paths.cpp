// The DOS file-name rules that every path from GRDV.CFG and every file the
// door opens go through: a path resolved against a small tree whose names
// differ in letter case only, into buffers of many sizes, the existence
// test with wildcards, and the wildcard match itself.
//
// Input: one byte choosing the size of the buffer the path is resolved
// into, one byte giving the length of a name for the wildcard match (its
// characters follow), then the path, which is also the search pattern and
// the wildcard pattern. Each must come out as the rules, written out here
// over std::filesystem, give it: drive dropped, a leading separator the
// root, empty components skipped, "." and ".." and names without letters
// as written, every other component spelled as the first entry in byte
// order that equals it but for letter case (A..Z only), or as written.
#include "platform/dos_paths.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/posix/dos_path_lookup.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSizes[] = {platform::posix::kMaxHostPath, 1, 2, 16, 40, 64, 100, 200};

char Fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameButCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Fold(x) == Fold(y); });
}

// '*' any run of characters, '?' exactly one, other characters equal but
// for letter case.
bool Matches(std::string_view pattern, std::string_view name) {
  std::vector<bool> row(name.size() + 1, false), next(name.size() + 1);
  row[0] = true;
  for (char p : pattern) {
    std::fill(next.begin(), next.end(), false);
    for (std::size_t n = 0; n <= name.size(); ++n) {
      if (p == '*') {
        next[n] = row[n] || (n > 0 && next[n - 1]);
      } else if (n > 0 && row[n - 1]) {
        next[n] = p == '?' || Fold(p) == Fold(name[n - 1]);
      }
    }
    row.swap(next);
  }
  return row[name.size()];
}

// The names in a directory, "." and ".." among them as a listing gives
// them; false when it cannot be listed.
bool Listing(const std::string& directory, std::vector<std::string>* names) {
  std::error_code error;
  fs::directory_iterator it(directory.empty() ? "." : directory, error);
  if (error) return false;
  names->assign({".", ".."});
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    names->push_back(it->path().filename().string());
  }
  return true;
}

bool HasLetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return Fold(c) >= 'A' && Fold(c) <= 'Z'; });
}

std::string_view WithoutDrive(std::string_view path) {
  path = path.substr(0, path.find('\0'));
  if (path.size() >= 2 && Fold(path[0]) >= 'A' && Fold(path[0]) <= 'Z' && path[1] == ':') {
    path.remove_prefix(2);
  }
  return path;
}

std::string Resolved(const std::string& base, std::string_view path) {
  path = WithoutDrive(path);
  bool from_root = !path.empty() && (path[0] == '/' || path[0] == '\\');
  std::string out = from_root ? "/" : base;
  while (!path.empty()) {
    std::size_t end = path.find_first_of("/\\");
    std::string component(path.substr(0, end));
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    if (component.empty()) continue;
    std::vector<std::string> names;
    if (component != "." && component != ".." && HasLetter(component) && Listing(out, &names)) {
      std::string first;
      for (const std::string& name : names) {
        if (SameButCase(name, component) && (first.empty() || name < first)) first = name;
      }
      if (!first.empty()) component = first;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += component;
  }
  return out.empty() ? "." : out;
}

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool Found(const std::string& base, std::string_view pattern) {
  pattern = WithoutDrive(pattern);
  std::size_t cut = pattern.find_last_of("/\\");
  std::string_view directory =
      cut == std::string_view::npos ? std::string_view() : pattern.substr(0, cut + 1);
  std::string_view last = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  if (last.empty()) return false;
  std::string host_dir = Resolved(base, directory);
  std::vector<std::string> names;
  if (Listing(host_dir, &names)) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return Matches(last, name) && Exists(host_dir + "/" + name);
    });
  }
  if (last.find_first_of("*?") != std::string_view::npos) return false;
  return Exists(host_dir + (host_dir.back() == '/' ? "" : "/") + std::string(last));
}

// Whether `path` stays inside the tree: not from the root, never above the
// base. Elsewhere the file system is not the target's own, and other
// programs may change a directory between two listings of it.
bool StaysInTree(std::string_view path) {
  path = WithoutDrive(path);
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return false;
  int depth = 0;
  while (!path.empty()) {
    std::size_t end = path.find_first_of("/\\");
    std::string_view component = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    if (component == "..") {
      if (--depth < 0) return false;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
  }
  return true;
}

struct Tree {
  std::string base;
  Tree() {
    for (const char* dir : {"tree/DIR/Sub", "tree/Dir", "tree/dir2", "tree/abc"})
      fuzz::MakeDir(dir);
    for (const char* file : {"tree/abc.TXT", "tree/ABC.txt", "tree/DIR/Sub/Name.CTL", "tree/Dir/x",
                             "tree/.hidden", "tree/123"}) {
      fuzz::PutFile(file, "x");
    }
    base = fuzz::HostPath("tree");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  fuzz::Input in(data, size);
  const std::size_t out_size = kSizes[in.Byte() % 8];
  const std::string_view name = in.Take(in.Byte());
  const std::string_view path = in.Rest();
  // Long climbs through the real file system say nothing more about the
  // rules.
  if (path.size() > 512 || std::count(path.begin(), path.end(), '.') > 64) return 0;

  const bool match = platform::DosNameMatches(path, name);
  if (match != Matches(path, name)) {
    fuzz::Finding("dos_paths: DosNameMatches", match ? "match" : "no match",
                  std::string(path) + " against " + std::string(name));
  }

  std::vector<char> out(out_size, '\x7F');
  const bool fits = platform::posix::ResolveDosPath(tree.base, path, out.data(), out.size());
  const bool found = platform::posix::DosFindFirst(tree.base, path);
  if (!StaysInTree(path)) return 0;

  const std::string want = Resolved(tree.base, path);
  if (fits != (want.size() < out_size)) {
    fuzz::Finding("dos_paths: ResolveDosPath fits exactly when the path and its NUL do",
                  fits ? "fits" : "does not fit", want);
  }
  if (fits) fuzz::ExpectSame(out.data(), want, "dos_paths: ResolveDosPath");

  if (found != Found(tree.base, path)) {
    fuzz::Finding("dos_paths: DosFindFirst", found ? "found" : "not found", path);
  }
  return 0;
}
