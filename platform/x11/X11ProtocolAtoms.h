#pragma once

// The atoms of the selection protocol's own targets (ReservedTargets.h),
// remembered for the connection's lifetime: an atom, once it exists, keeps its
// number until the server resets, which ends the connection too. Each
// connection holds one, so the reader, its transfers and the owner ask the
// server for each of them at most once.

#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "ReservedTargets.h"

namespace vesk::platform::x11 {

class X11Connection;

class X11ProtocolAtoms {
 public:
  explicit X11ProtocolAtoms(X11Connection& connection) : connection_(connection) {}
  X11ProtocolAtoms(const X11ProtocolAtoms&) = delete;
  X11ProtocolAtoms& operator=(const X11ProtocolAtoms&) = delete;

  // The atom of the protocol target `name` (one of kReservedTargets), created
  // when the server has none yet.
  xcb_atom_t interned(std::string_view name);

  // Asks for the atoms of the protocol targets not known yet, without
  // creating any; a name that is no atom yet stays unknown and is asked for
  // again by the next call.
  void lookUpUnknown();

  // The atom of the protocol target `name` as far as it is known, interned or
  // found by a lookup; XCB_ATOM_NONE otherwise. Asks the server nothing.
  xcb_atom_t known(std::string_view name) const { return atoms_[indexOf(name)]; }

  // Every protocol target's atom as far as it is known, in kReservedTargets' order.
  const std::array<xcb_atom_t, kReservedTargets.size()>& known() const { return atoms_; }

 private:
  static std::size_t indexOf(std::string_view name);

  X11Connection& connection_;
  std::array<xcb_atom_t, kReservedTargets.size()> atoms_{};  // XCB_ATOM_NONE: not known yet
};

}  // namespace vesk::platform::x11
