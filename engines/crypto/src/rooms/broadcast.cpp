/*
 * Keeps a broadcast group, its members and one shared key per epoch, and hands that key to members
 * in sealed boxes. Changes take a Group by value and return the new one, so callers must carry the
 * result forward. Adding a member keeps the key, while removing one raises the epoch and draws a
 * new key, after which sealKeyFor has to be run for the remaining members. openSealedKey is its
 * counterpart on the member's side and rebuilds the same bound context from the message's own
 * fields.
 */
#include "broadcast.hpp"

namespace fg::crypto::rooms {
namespace {

constexpr std::string_view kLabelBroadcastKey = "ferngrove-broadcast-key-v1";
constexpr std::string_view kBadEpoch = "broadcast group epoch must be a whole number from 1 to 2^53 - 1";

Result<wasm::Status> checkGroupId(std::string_view id) {
  if (id.empty()) return Err{"broadcast group id must not be empty"};
  return wasm::okStatus();
}

const Member* findMember(const Group& g, std::string_view id) {
  for (const Member& m : g.members)
    if (m.id == id) return &m;
  return nullptr;
}

// Binds the sealed key to its purpose, the group, the epoch and the member.
Bytes keyAd(std::string_view groupId, uint64_t epoch, std::string_view memberId) {
  // Framing keeps neighbouring ids from running together: group "ab" with member "c" differs from
  // group "a" with member "bc". Sealing and opening must both build this same list.
  return framed({view(kDomainBroadcast), view(groupId), be64(epoch), view(memberId)});
}

}  // namespace

Result<Group> createGroup(std::string_view groupId) {
  FG_WASM_CHECK(checkGroupId(groupId));
  return Group{Text(groupId), 1, randomBytes(kKeyBytes), {}};
}

Result<Group> decodeGroup(const GroupIn& in) {
  if (in.v != 1) return Err{"unsupported broadcast group version " + std::to_string(in.v)};
  FG_WASM_CHECK(checkGroupId(in.groupId));
  FG_WASM_TRY(epoch, integerArg(in.epoch, kMaxSafeInteger, kBadEpoch));
  // Epochs start at 1 in createGroup, so zero cannot come from a real group.
  if (epoch == 0) return Err{std::string(kBadEpoch)};
  auto key = fromBase64(in.key);
  if (!key.ok() || key.value().size() != kKeyBytes) return Err{"broadcast group key must be 32 bytes of base64"};
  FG_WASM_TRY(parts, unframe(in.members));
  // Members arrive as a flat list of id, key, id, key, so an odd count means a broken pair.
  if (parts.size() % 2 != 0) return Err{"invalid broadcast group members"};
  Group g{Text(in.groupId), epoch, std::move(key.value()), {}};
  for (size_t i = 0; i < parts.size(); i += 2) {
    // Passing through addMember applies its checks for empty ids, key size and duplicates to
    // decoded records too. The moved-from group is refilled on the next line.
    FG_WASM_TRY(added, addMember(std::move(g), asText(parts[i]), parts[i + 1]));
    g = std::move(added);
  }
  return g;
}

// A new member gets the current epoch's key: it reads what is sealed from
// now on and what was sealed earlier in the same epoch.
Result<Group> addMember(Group g, std::string_view memberId, View publicKey) {
  if (memberId.empty()) return Err{"broadcast member id must not be empty"};
  if (publicKey.size() != kKeyBytes) return Err{"broadcast member public key must be 32 bytes"};
  if (findMember(g, memberId)) return Err{"broadcast group already has the member " + std::string(memberId)};
  g.members.push_back(Member{Text(memberId), Bytes(publicKey.begin(), publicKey.end())});
  return g;
}

Result<Group> removeMember(Group g, std::string_view memberId) {
  auto it = g.members.begin();
  while (it != g.members.end() && it->id != memberId) ++it;
  if (it == g.members.end()) return Err{"broadcast group has no member " + std::string(memberId)};
  // Checked before anything changes, because a higher epoch could not be held exactly as a script
  // number.
  if (g.epoch >= kMaxSafeInteger) return Err{std::string(kBadEpoch)};
  g.members.erase(it);
  g.epoch += 1;
  // The removed member still knows the old key, so later content is out of its reach only when
  // sealed under this new one.
  g.key = randomBytes(kKeyBytes);
  return g;
}

// The result contains the group key merely base64-encoded, so the text is as secret as the key.
Text groupJson(const Group& g) {
  Text members = "[";
  for (const Member& m : g.members) {
    wasm::JsonWriter w;
    w.begin().field("memberId", m.id).field("publicKey", toBase64(m.publicKey)).end();
    if (members.size() > 1) members += ",";
    members += w.text();
  }
  members += "]";
  wasm::JsonWriter w;
  w.begin().field("v", int64_t(1)).field("groupId", g.id).field("epoch", int64_t(g.epoch)).field("key", toBase64(g.key));
  w.key("members").raw(members).end();
  return w.text();
}

Result<Text> sealKeyFor(const Group& g, std::string_view memberId, View ownerSecret) {
  const Member* m = findMember(g, memberId);
  if (!m) return Err{"broadcast group has no member " + std::string(memberId)};
  // The box is made from the owner's secret and the member's public key; opening takes the
  // opposite halves.
  FG_WASM_TRY(box, sealBox(g.key, ownerSecret, m->publicKey, kLabelBroadcastKey, view(g.id), keyAd(g.id, g.epoch, memberId)));
  wasm::JsonWriter w;
  w.begin().field("v", int64_t(1)).field("groupId", g.id).field("epoch", int64_t(g.epoch)).field("memberId", memberId);
  w.key("box").raw(Text("{") + boxMembersJson(box) + "}").end();
  return w.text();
}

Result<Text> openSealedKey(const SealedKeyIn& in, View memberSecret, View ownerPublic) {
  constexpr std::string_view kMalformed = "invalid sealed broadcast key";
  if (in.v != 1 || in.groupId.empty() || in.memberId.empty()) return Err{std::string(kMalformed)};
  auto epoch = integerArg(in.epoch, kMaxSafeInteger, kMalformed);
  // Shape errors share one message, while a box that does not open gets its own below.
  if (!epoch.ok() || epoch.value() == 0) return Err{std::string(kMalformed)};
  FG_WASM_TRY(key, openBox(in.box, memberSecret, ownerPublic, kLabelBroadcastKey, view(in.groupId),
                           keyAd(in.groupId, epoch.value(), in.memberId), kMalformed,
                           "broadcast key refused: wrong key, owner, group, epoch or member"));
  // A box can open correctly and still hold something of another length, so the key size is
  // checked afterwards.
  if (key.size() != kKeyBytes) return Err{std::string(kMalformed)};
  wasm::JsonWriter w;
  w.begin().field("groupId", in.groupId).field("epoch", int64_t(epoch.value())).field("key", toBase64(key)).end();
  return w.text();
}

}  // namespace fg::crypto::rooms
