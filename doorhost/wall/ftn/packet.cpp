// The echomail packet of one post for one uplink: the 58-byte type 2+ packet header (the type 2
// fields, the zones and points and the capability word of type 2+, the link's packet password),
// one packed message (the addresses, the date, the names and the text), and the two zero bytes
// that end a packet. The text carries the area's tag first, then the kludges and the post, and
// ends with SEEN-BY and PATH lines naming this board (and the uplinks it goes to).
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/wall/ftn/ftn_message.h"

namespace interbbs {
namespace {

constexpr size_t packet_header_size = 58;
constexpr unsigned packet_type = 2;
constexpr unsigned packed_message_type = 2;
constexpr unsigned capability_type2plus = 0x0001;
constexpr unsigned char product_code = 0xFE;  // the FTSC's code for a product without its own
constexpr unsigned char version_major = 1, version_minor = 0;
constexpr size_t date_size = 20;
constexpr size_t line_room = 79;

// Offsets in the packet header.
constexpr size_t orig_node = 0, dest_node = 2, year = 4, month = 6, day = 8, hour = 10, minute = 12,
                 second = 14, version = 18, orig_net = 20, dest_net = 22, product_low = 24,
                 major = 25, password = 26, q_orig_zone = 34, q_dest_zone = 36,
                 capability_copy = 40, product_high = 42, minor = 43, capability = 44,
                 orig_zone = 46, dest_zone = 48, orig_point = 50, dest_point = 52;

void put16(char* at, unsigned value) {
  at[0] = static_cast<char>(value & 0xFF);
  at[1] = static_cast<char>((value >> 8) & 0xFF);
}

struct Node2d {
  int net, node;
};

bool put_text(char* text, size_t text_size, size_t& n, const char* data, size_t length) {
  if (n + length >= text_size) return false;
  std::memcpy(text + n, data, length);
  n += length;
  return true;
}

bool put_string(char* out, size_t out_size, size_t& n, const char* value, size_t limit) {
  size_t length = strnlen(value, limit - 1);
  return put_text(out, out_size, n, value, length) && put_text(out, out_size, n, "", 1);
}

// "SEEN-BY: 1/1 2 3/4": the nodes sorted, each net given once, lines kept to 79 characters.
bool put_seen_by(const Link& link, const FtnAddress& uplink, char* text, size_t text_size,
                 size_t& n) {
  Node2d nodes[uplink_limit + 2];
  int count = 0;
  if (link.address.point == 0) nodes[count++] = {link.address.net, link.address.node};
  for (int i = 0; i < link.uplink_count; i++) {
    const FtnAddress& to = link.uplinks[i];
    if (to.zone == link.address.zone && to.point == 0) nodes[count++] = {to.net, to.node};
  }
  if (uplink.zone != link.address.zone && uplink.point == 0)
    nodes[count++] = {uplink.net, uplink.node};
  // A handful of nodes: sorted by insertion, the same one kept once.
  int kept = 0;
  for (int i = 0; i < count; i++) {
    Node2d node = nodes[i];
    int at = kept;
    while (at > 0 && (nodes[at - 1].net > node.net ||
                      (nodes[at - 1].net == node.net && nodes[at - 1].node > node.node)))
      at--;
    if (at > 0 && nodes[at - 1].net == node.net && nodes[at - 1].node == node.node) continue;
    for (int move = kept; move > at; move--) nodes[move] = nodes[move - 1];
    nodes[at] = node;
    kept++;
  }
  count = kept;
  size_t line_start = n;
  int last_net = -1;
  for (int i = 0; i < count; i++) {
    char entry[16];
    bool same_net = nodes[i].net == last_net;
    int length = same_net
                     ? std::snprintf(entry, sizeof entry, " %d", nodes[i].node)
                     : std::snprintf(entry, sizeof entry, " %d/%d", nodes[i].net, nodes[i].node);
    if (i == 0 || n - line_start + static_cast<size_t>(length) > line_room) {
      if (i > 0 && !put_text(text, text_size, n, "\r", 1)) return false;
      line_start = n;
      if (!put_text(text, text_size, n, "SEEN-BY:", 8)) return false;
      if (same_net)  // a new line names its net again
        length = std::snprintf(entry, sizeof entry, " %d/%d", nodes[i].net, nodes[i].node);
    }
    if (!put_text(text, text_size, n, entry, static_cast<size_t>(length))) return false;
    last_net = nodes[i].net;
  }
  return count == 0 || put_text(text, text_size, n, "\r", 1);
}

}  // namespace

bool pack_message(const Link& link, const Message& message, const FtnAddress& uplink, char* packet,
                  size_t packet_size, size_t& packet_length) {
  if (packet_size < packet_header_size + 64) return false;
  std::memset(packet, 0, packet_header_size);
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const FtnAddress& from = link.address;
  put16(packet + orig_node, static_cast<unsigned>(from.node));
  put16(packet + dest_node, static_cast<unsigned>(uplink.node));
  put16(packet + year, static_cast<unsigned>(local.tm_year + 1900));
  put16(packet + month, static_cast<unsigned>(local.tm_mon));
  put16(packet + day, static_cast<unsigned>(local.tm_mday));
  put16(packet + hour, static_cast<unsigned>(local.tm_hour));
  put16(packet + minute, static_cast<unsigned>(local.tm_min));
  put16(packet + second, static_cast<unsigned>(local.tm_sec > 59 ? 59 : local.tm_sec));
  put16(packet + version, packet_type);
  put16(packet + orig_net, static_cast<unsigned>(from.net));
  put16(packet + dest_net, static_cast<unsigned>(uplink.net));
  packet[product_low] = static_cast<char>(product_code);
  packet[major] = static_cast<char>(version_major);
  std::memcpy(packet + password, link.packet_password, strnlen(link.packet_password, 8));
  put16(packet + q_orig_zone, static_cast<unsigned>(from.zone));
  put16(packet + q_dest_zone, static_cast<unsigned>(uplink.zone));
  put16(packet + capability_copy, (capability_type2plus >> 8) | (capability_type2plus << 8));
  packet[product_high] = 0;
  packet[minor] = static_cast<char>(version_minor);
  put16(packet + capability, capability_type2plus);
  put16(packet + orig_zone, static_cast<unsigned>(from.zone));
  put16(packet + dest_zone, static_cast<unsigned>(uplink.zone));
  put16(packet + orig_point, static_cast<unsigned>(from.point));
  put16(packet + dest_point, static_cast<unsigned>(uplink.point));

  size_t n = packet_header_size;
  char fields[14];
  put16(fields, packed_message_type);
  put16(fields + 2, static_cast<unsigned>(from.node));
  put16(fields + 4, static_cast<unsigned>(uplink.node));
  put16(fields + 6, static_cast<unsigned>(from.net));
  put16(fields + 8, static_cast<unsigned>(uplink.net));
  put16(fields + 10, 0);  // attributes: none for echomail
  put16(fields + 12, 0);  // cost
  char date[date_size] = {};
  format_ftn_date(message.written, date, sizeof date);
  if (!put_text(packet, packet_size, n, fields, sizeof fields) ||
      !put_text(packet, packet_size, n, date, sizeof date) ||
      !put_string(packet, packet_size, n, message.to, 36) ||
      !put_string(packet, packet_size, n, message.from, 36) ||
      !put_string(packet, packet_size, n, message.subject, 72))
    return false;
  char line[kludge_text_limit + 16];
  int length = std::snprintf(line, sizeof line, "AREA:%s\r\x01MSGID: %s\r\x01PID: %s\r",
                             link.area_name, message.msgid, message.pid);
  if (length < 0 || !put_text(packet, packet_size, n, line, static_cast<size_t>(length)))
    return false;
  for (int i = 0; i < message.kludge_count; i++) {
    length = std::snprintf(line, sizeof line, "\x01%s\r", message.kludges[i]);
    if (length < 0 || !put_text(packet, packet_size, n, line, static_cast<size_t>(length)))
      return false;
  }
  if (!put_text(packet, packet_size, n, message.text, message.text_size) ||
      !put_seen_by(link, uplink, packet, packet_size, n))
    return false;
  if (from.point == 0) {
    length = std::snprintf(line, sizeof line, "\x01PATH: %d/%d\r", from.net, from.node);
    if (length < 0 || !put_text(packet, packet_size, n, line, static_cast<size_t>(length)))
      return false;
  }
  if (n + 3 > packet_size) return false;
  packet[n++] = '\0';  // the end of the text
  packet[n++] = '\0';  // the end of the packet: a message type of zero
  packet[n++] = '\0';
  packet_length = n;
  return true;
}

}  // namespace interbbs
