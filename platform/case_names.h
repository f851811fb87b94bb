// Names as MS-DOS found them: on a system whose names tell case apart, a
// document named in other case than its file's (notes.d0c for NOTES.D0C,
// as archives copied from MS-DOS hold them) is found in its folder. One
// implementation per system: POSIX's (posix/case_names.cc), and
// case_names_none.cc where names never tell case apart (Windows, MS-DOS)
// and the system's own open finds the file. Freestanding, like the
// lister's core that includes it.
#pragma once

// Where names never tell case apart, the system's build says so, and the
// look is left out of the program (MS-DOS, whose program must stay small).
#ifdef RUXDOC_NAMES_CASE_BLIND
constexpr bool names_tell_case = false;
#else
constexpr bool names_tell_case = true;
#endif

// The files of a missing document's folder whose names match the
// document's last part but for the case of ASCII letters. Held by the
// system's layer, valid until the next call.
struct case_matches {
    // How many there are: 0 where the name exists, the folder cannot be
    // read or no name matches, and always on a case-blind system.
    int count = 0;
    // With one: its path, the name's folder followed by the file's name.
    const char* path = nullptr;
    // With one or more: their names in order, as a message shows them
    // ("NOTES.D0C, Notes.d0c"), and "..." after as many as it holds.
    const char* names = "";
};

// Looks in the folder of `name`, where `name` itself names nothing (not
// even a dangling link). Folders are not counted: only what may be
// listed.
case_matches doc_case_matches(const char* name);
