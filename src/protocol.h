// The packet protocol as it goes over the wire, and the units in which the program counts time.
//
// The link builds frames and judges replies by these facts, the driver counts its waits in these
// units, and the line trace decodes what it sees by them; each takes them from here. The simulated
// TA does not: it keeps its own, so that a wrong value here cannot pass by being shared.
//
// A command frame with n data bytes is n + FRAME_OVERHEAD bytes long, every number high byte first:
//
//     offset 0       command code
//            1, 2    sequence number
//            3, 4    frame length, n + FRAME_OVERHEAD: the whole frame, code and check byte included
//            5       n data bytes
//            5 + n   check byte: makes the 8-bit sum of the whole frame zero
//
// A reply is REPLY_SIZE bytes: reply code, the sequence number of the frame answered (two bytes),
// zero. A 'T' or 'D' frame's data is a block payload: Length (2), Location (4), then Length bytes of
// the block.
//
// Self-contained: it includes nothing, so that every room may include it.
#ifndef TABURNER_PROTOCOL_H
#define TABURNER_PROTOCOL_H

// Command codes, PC to TA.
#define CMD_HELLO 'H'      // no data
#define CMD_RATE 'B'       // 1 byte: the new rate index
#define CMD_TEST 'T'       // a block payload holding the test pattern
#define CMD_DATA 'D'       // a block payload holding image data
#define CMD_REBOOT 'R'     // no data
#define CMD_PREVIOUS 'P'   // answered with the sequence number of the command before it

// Reply codes, TA to PC, and the two marks that the link's reply judge puts in place of a reply
// code (neither travels on the line). One type, so that a switch over a reply without a default is
// told by the compiler when it leaves one out; each value is the byte on the wire.
enum ReplyCode : char {
  REPLY_OK = 'K',       // the frame was accepted
  REPLY_AGAIN = 'S',    // the frame came damaged: send it again
  REPLY_ERROR = 'E',    // the frame was refused
  REPLY_UNKNOWN = 'U',  // the frame was refused (handled like 'E')
  BAD_REPLY = '#',      // characters came, but no reply with one of the four codes
  NO_REPLY = '*',       // nothing came, or only what began with a zero
};

// A reply code kept as a char (`RP.Response`) as its type again.
inline ReplyCode AsReply(char code) { return static_cast<ReplyCode>(code); }

// The command frame.
#define FRAME_CODE 0       // offset of the command code
#define FRAME_SEQUENCE 1   // offset of the sequence number (2 bytes)
#define FRAME_LENGTH 3     // offset of the frame length (2 bytes)
#define FRAME_HEAD 5       // bytes ahead of the data: code, sequence, length
#define FRAME_OVERHEAD 6   // bytes of a frame besides its data: the head and the check byte

// The reply.
#define REPLY_CODE 0       // offset of the reply code
#define REPLY_SEQUENCE 1   // offset of the sequence number (2 bytes)
#define REPLY_ZERO 3       // offset of the closing zero
#define REPLY_SIZE 4

// The block payload of 'T' and 'D' frames.
#define PAYLOAD_LENGTH 0   // offset of the number of block bytes that follow (2 bytes)
#define PAYLOAD_LOCATION 2 // offset of the block's position in the image (4 bytes)
#define PAYLOAD_HEADER 6   // bytes ahead of the block's data
#define BLOCK_SIZE 1024    // image data bytes of a full block

// Time, counted in register accesses.
#define POLL_UNIT 1000     // line status reads per poll unit, the measure of every reply time-out
#define DELAY_PASSES 500   // passes of three scratch writes per delay unit, the measure of every pause
#define DELAY_UNIT (3 * DELAY_PASSES)  // scratch writes per delay unit

// Whether a byte is one of the command codes above.
inline bool KnownCommand(unsigned char c) {
  return c == CMD_HELLO || c == CMD_RATE || c == CMD_TEST || c == CMD_DATA || c == CMD_REBOOT ||
         c == CMD_PREVIOUS;
}

// Whether a byte is one of the four reply codes that travel on the line.
inline bool KnownReply(unsigned char c) {
  switch (AsReply(static_cast<char>(c))) {
    case REPLY_OK:
    case REPLY_AGAIN:
    case REPLY_ERROR:
    case REPLY_UNKNOWN:
      return true;
    case BAD_REPLY:
    case NO_REPLY:
      return false;
  }
  return false;  // any other byte
}

#endif
