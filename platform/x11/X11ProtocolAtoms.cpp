/*
 * Fills a table of atoms on demand, slot i belonging to kReservedTargets[i]; a slot is written
 * only while it holds XCB_ATOM_NONE.
 */
#include "X11ProtocolAtoms.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "X11Atoms.h"
#include "X11Connection.h"

namespace vesk::platform::x11 {

std::size_t X11ProtocolAtoms::indexOf(std::string_view name) {
  const auto found = std::find(kReservedTargets.begin(), kReservedTargets.end(), name);
  // Also reached through known(name), so a name outside the list throws there too.
  if (found == kReservedTargets.end()) throw std::logic_error("not a selection protocol target: " + std::string(name));
  return static_cast<std::size_t>(found - kReservedTargets.begin());
}

xcb_atom_t X11ProtocolAtoms::interned(std::string_view name) {
  xcb_atom_t& atom = atoms_[indexOf(name)];
  if (atom == XCB_ATOM_NONE) atom = internAtom(connection_, name);
  return atom;
}

void X11ProtocolAtoms::lookUpUnknown() {
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < kReservedTargets.size(); ++i) {
    if (atoms_[i] == XCB_ATOM_NONE) unknown.emplace_back(kReservedTargets[i]);
  }
  if (unknown.empty()) return;
  const std::vector<xcb_atom_t> found = lookUpAtoms(connection_, unknown);
  // `found` has entries only for the names asked, in slot order, so `next` advances on empty slots
  // alone: with slots 0 and 2 empty, found[1] fills slot 2.
  for (std::size_t i = 0, next = 0; i < kReservedTargets.size(); ++i) {
    if (atoms_[i] == XCB_ATOM_NONE) atoms_[i] = found[next++];
  }
}

}  // namespace vesk::platform::x11
