#pragma once
// Whether a shared library defines a given symbol, read from the file's dynamic symbol table.
//
// The library is read, never loaded: loading would run its initialisers inside the program only
// to ask a question, would hand back the module libquz may already hold (the same handle, the
// same state), and would fail outright for a library of another architecture that ldconfig
// still lists.
#include <filesystem>
#include <string_view>

namespace halvora::driver_setup {

// True when `library` is an ELF file of this machine's byte order (32 or 64 bit) whose dynamic
// symbol table defines `symbol` as a global or weak symbol. An unreadable, truncated or malformed
// file defines nothing.
bool library_exports(const std::filesystem::path& library, std::string_view symbol);

}  // namespace halvora::driver_setup
