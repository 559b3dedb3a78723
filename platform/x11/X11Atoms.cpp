/*
 * Converts names between UTF-8 and Latin-1 and exchanges them for atoms through the connection's
 * bounded waits. Batches run in two passes, sending and then collecting, so many names cost about
 * one round trip. The name cache keeps one map for each direction, and an answer from the server
 * goes into both, so a listing also speeds up later lookups by name.
 */
#include "X11Atoms.h"

#include <cstdint>

namespace vesk::platform::x11 {

std::string utf8FromLatin1(std::string_view latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (const char c : latin1) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      // The top two bits go into the lead byte and the low six into the second: 0xE9 gives 0xC0|3
      // = C3 and 0x80|0x29 = A9.
      utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return utf8;
}

std::optional<std::string> latin1FromUtf8(std::string_view utf8) {
  // U+0000 to U+007F are one byte in UTF-8 and U+0080 to U+00FF two, led by
  // C2 or C3; every other sequence is either not UTF-8 or beyond Latin-1.
  std::string latin1;
  latin1.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      latin1.push_back(utf8[i]);
      continue;
    }
    // A lead byte at the very end has no second byte to read, so it is refused before the index
    // moves on.
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 == utf8.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(utf8[++i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // The reverse of the split above: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    latin1.push_back(static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F)));
  }
  return latin1;
}

std::vector<xcb_atom_t> lookUpAtoms(X11Connection& connection, const std::vector<std::string>& utf8Names) {
  // Names that cannot be Latin-1 need no request: they are no atom.
  std::vector<std::optional<xcb_intern_atom_cookie_t>> cookies;
  cookies.reserve(utf8Names.size());
  for (const std::string& name : utf8Names) {
    const std::optional<std::string> latin1 = latin1FromUtf8(name);
    // The request carries a 16-bit length; without this check a name of 65536 bytes would be cast
    // to length 0 and ask about another name.
    if (!latin1 || latin1->size() > UINT16_MAX) {
      // The empty entry keeps cookies in step with the names, so result i belongs to name i.
      cookies.emplace_back();
      continue;
    }
    cookies.emplace_back(
        xcb_intern_atom(connection.xcb(), 1, static_cast<std::uint16_t>(latin1->size()), latin1->data()));
  }
  std::vector<xcb_atom_t> atoms;
  atoms.reserve(cookies.size());
  for (const auto& cookie : cookies) {
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (cookie) {
      const auto reply = connection.awaitReply<xcb_intern_atom_reply_t>(cookie->sequence);
      if (reply) atom = reply->atom;
    }
    atoms.push_back(atom);
  }
  return atoms;
}

xcb_atom_t lookUpAtom(X11Connection& connection, const std::string& utf8Name) {
  return lookUpAtoms(connection, {utf8Name}).front();
}

xcb_atom_t internAtom(X11Connection& connection, std::string_view latin1Name) {
  const auto cookie =
      xcb_intern_atom(connection.xcb(), 0, static_cast<std::uint16_t>(latin1Name.size()), latin1Name.data());
  const auto reply = connection.awaitReply<xcb_intern_atom_reply_t>(cookie.sequence);
  // A server error gives XCB_ATOM_NONE, so callers must be ready for it here too.
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void X11AtomNames::learnNames(const std::vector<xcb_atom_t>& atoms) {
  std::unordered_map<xcb_atom_t, xcb_get_atom_name_cookie_t> asked;
  // Remembers the sending order, which the unordered map does not keep.
  std::vector<xcb_atom_t> order;
  for (const xcb_atom_t atom : atoms) {
    if (names_.contains(atom) || asked.contains(atom)) continue;
    asked.emplace(atom, xcb_get_atom_name(connection_.xcb(), atom));
    order.push_back(atom);
  }
  for (const xcb_atom_t atom : order) {
    const auto reply = connection_.awaitReply<xcb_get_atom_name_reply_t>(asked.at(atom).sequence);
    std::shared_ptr<const std::string> name;
    if (reply) {
      name = std::make_shared<const std::string>(utf8FromLatin1(std::string_view(
          xcb_get_atom_name_name(reply.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())))));
      atoms_.emplace(*name, atom);
    }
    // Stored even when null, so a number the server rejected is not asked about again.
    names_.emplace(atom, std::move(name));
  }
}

std::shared_ptr<const std::string> X11AtomNames::knownName(xcb_atom_t atom) const {
  const auto found = names_.find(atom);
  return found == names_.end() ? nullptr : found->second;
}

xcb_atom_t X11AtomNames::atomNamed(const std::string& utf8Name) {
  if (const auto known = atoms_.find(utf8Name); known != atoms_.end()) return known->second;
  const xcb_atom_t atom = lookUpAtom(connection_, utf8Name);
  // Only hits are remembered: another client may create the atom later, so a miss must ask the
  // server each time.
  if (atom != XCB_ATOM_NONE) {
    atoms_.emplace(utf8Name, atom);
    names_.emplace(atom, std::make_shared<const std::string>(utf8Name));
  }
  return atom;
}

}  // namespace vesk::platform::x11
