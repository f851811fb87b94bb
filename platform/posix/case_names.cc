// Names as MS-DOS found them, on POSIX systems: a missing document's
// folder read for the names that match it but for case.
#include "platform/case_names.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int kept_most = 16;

// What the last look found.
struct found_names {
    char path[4096];         // the one match's path
    char pool[2048];         // the names kept, each ended by a zero
    std::size_t pool_used = 0;
    const char* kept[kept_most];
    int kept_count = 0;
    bool cut = false;        // more matched than were kept
    char names[1024];        // the kept names, as a message shows them
};
found_names found;

char fold(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_but_case(const char* a, const char* b)
{
    while (*a != '\0' && fold(*a) == fold(*b)) ++a, ++b;
    return *a == '\0' && *b == '\0';
}

void keep(const char* name)
{
    const std::size_t size = std::strlen(name) + 1;
    if (found.kept_count == kept_most || size > sizeof found.pool - found.pool_used) {
        found.cut = true;
        return;
    }
    char* at = found.pool + found.pool_used;
    std::memcpy(at, name, size);
    found.pool_used += size;
    // In order, so that a message reads the same on every run.
    int i = found.kept_count++;
    for (; i > 0 && std::strcmp(found.kept[i - 1], at) > 0; --i) found.kept[i] = found.kept[i - 1];
    found.kept[i] = at;
}

// Adds `text` to the names; false when it does not fit.
bool add_name(std::size_t& n, const char* text)
{
    const std::size_t size = std::strlen(text);
    if (size >= sizeof found.names - n - 4) return false; // room for "..." and the zero
    std::memcpy(found.names + n, text, size);
    n += size;
    return true;
}

void make_names()
{
    std::size_t n = 0;
    bool cut = found.cut;
    for (int i = 0; i < found.kept_count && !cut; ++i)
        cut = !((i == 0 || add_name(n, ", ")) && add_name(n, found.kept[i]));
    if (cut) {
        std::memcpy(found.names + n, n > 0 ? ", ..." : "...", n > 0 ? 5 : 3);
        n += n > 0 ? 5 : 3;
    }
    found.names[n] = '\0';
}

} // namespace

case_matches doc_case_matches(const char* name)
{
    struct stat st;
    if (lstat(name, &st) == 0 || errno != ENOENT) return {};
    const char* slash = std::strrchr(name, '/');
    const char* base = slash != nullptr ? slash + 1 : name;
    const std::size_t folder_size = static_cast<std::size_t>(base - name); // with its slash
    if (*base == '\0' || folder_size + 256 > sizeof found.path) return {};
    // The folder, as the name gives it: "." when it gives none.
    std::memcpy(found.path, name, folder_size);
    found.path[folder_size] = '\0';
    DIR* dir = opendir(folder_size > 0 ? found.path : ".");
    if (dir == nullptr) return {};
    found.pool_used = 0;
    found.kept_count = 0;
    found.cut = false;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!same_but_case(entry->d_name, base)) continue;
        // What it is, through a link: a folder, or a link to nothing, is
        // no document.
        if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
        ++count;
        keep(entry->d_name);
    }
    closedir(dir);
    if (count == 0) return {};
    make_names();
    case_matches m;
    m.count = count;
    m.names = found.names;
    if (count == 1 && found.kept_count == 1 && std::strlen(found.kept[0]) < sizeof found.path - folder_size) {
        std::strcpy(found.path + folder_size, found.kept[0]);
        m.path = found.path;
    }
    return m;
}
