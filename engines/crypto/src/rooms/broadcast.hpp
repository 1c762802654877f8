// Broadcast groups: one owner, many readers. The group's state {v, groupId,
// epoch, key, members} is the owner's to keep (sealed); the engine keeps
// nothing. The epoch key is sealed to each member on its own; removing a
// member starts a new epoch with a fresh key, so nothing sealed afterwards
// reaches the removed member.
#pragma once

#include "room_box.hpp"

namespace fg::crypto::rooms {

struct Member {
  Text id;
  Bytes publicKey;
};
struct Group {
  Text id;
  uint64_t epoch;
  Bytes key;
  std::vector<Member> members;
};
// The state as the glue passes it: members framed as id, public key, id, ...
struct GroupIn {
  int32_t v;
  std::string_view groupId;
  double epoch;
  std::string_view key;
  View members;
};

Result<Group> createGroup(std::string_view groupId);
Result<Group> decodeGroup(const GroupIn& in);
Result<Group> addMember(Group g, std::string_view memberId, View publicKey);
Result<Group> removeMember(Group g, std::string_view memberId);
Text groupJson(const Group& g);

Result<Text> sealKeyFor(const Group& g, std::string_view memberId, View ownerSecret);
struct SealedKeyIn {
  int32_t v;
  std::string_view groupId;
  double epoch;
  std::string_view memberId;
  BoxIn box;
};
// {groupId, epoch, key} for the member the key was sealed to.
Result<Text> openSealedKey(const SealedKeyIn& in, View memberSecret, View ownerPublic);

}  // namespace fg::crypto::rooms
