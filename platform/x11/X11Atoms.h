#pragma once

// Atoms, the X server's numbers for the names of selections, targets and
// properties. Atom names are Latin-1 on the wire; everywhere else in the
// program text is UTF-8, so names are converted at this boundary.

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "X11Connection.h"

namespace vesk::platform::x11 {

std::string utf8FromLatin1(std::string_view latin1);

// nullopt when the text is not valid UTF-8 or holds a character beyond
// U+00FF: no atom can carry such a name.
std::optional<std::string> latin1FromUtf8(std::string_view utf8);

// Looks UTF-8 names up without creating any atom: XCB_ATOM_NONE for a name
// that is no atom. Every request is sent before the first reply is awaited.
std::vector<xcb_atom_t> lookUpAtoms(X11Connection& connection, const std::vector<std::string>& utf8Names);
xcb_atom_t lookUpAtom(X11Connection& connection, const std::string& utf8Name);

// The atom of a name of our own, created when the server has none yet.
xcb_atom_t internAtom(X11Connection& connection, std::string_view latin1Name);

// Atom names in UTF-8, remembered for the connection's lifetime (an atom's
// name never changes), and the way back from a name to its atom.
class X11AtomNames {
 public:
  explicit X11AtomNames(X11Connection& connection) : connection_(connection) {}

  // Learns the names of those atoms not known yet: each distinct atom is asked
  // for once, all before the first reply is awaited.
  void learnNames(const std::vector<xcb_atom_t>& atoms);

  // The name of an atom learnt before, shared by every listing of it; null
  // for a number that is no atom or was never learnt.
  std::shared_ptr<const std::string> knownName(xcb_atom_t atom) const;

  // The atom named `utf8Name`, without creating it; XCB_ATOM_NONE when none.
  xcb_atom_t atomNamed(const std::string& utf8Name);

 private:
  X11Connection& connection_;
  std::unordered_map<xcb_atom_t, std::shared_ptr<const std::string>> names_;  // null: no atom
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

}  // namespace vesk::platform::x11
