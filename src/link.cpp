#include "link.h"

#include <cstddef>
#include <cstdio>

#include "attach.h"
#include "advice.h"
#include "evidence.h"
#include "image.h"
#include "linkstats.h"
#include "progress.h"
#include "say.h"
#include "serial.h"
#include "settings.h"
#include "stop.h"

struct RespPackType RP;
struct ROMDataType ROMData;
unsigned short sequence = 0;

// A 'T' or 'D' frame sends ROMData itself: Length, Location and Data must lie back to back.
static_assert(offsetof(ROMDataType, Length) == PAYLOAD_LENGTH && offsetof(ROMDataType, Location) == PAYLOAD_LOCATION &&
                  offsetof(ROMDataType, Data) == PAYLOAD_HEADER,
              "ROMDataType must be laid out as it goes on the line");

#define ATTEMPTS 5           // attempts of one command in SendTACmdWait
#define BAD_REPLY_PAUSE 1000 // delay units after a garbled reply
#define RESET_TRIES 3
#define BREAK_LENGTH 5       // delay units of the reset break
#define SETTLE 1000          // delay units after a break or a rate change
#define HELLO_WAIT 2000      // poll units for the reply to an 'H'
#define RATE_WAIT 2000       // poll units for the reply to a 'B'
#define BLOCK_WAIT 5000      // poll units for the reply to a 'T', 'D' or 'R'
#define TEST_PACKETS 6
#define BLOCK_TRIES 10
#define FAILURE_LIMIT 50     // failed tries after which the rate is stepped down
#define REBOOT_PROBE_WAIT 1000  // poll units for "OK" to an AT probe after a doubtful reboot
#define MODE_PROBE_WAIT 1000 // poll units for the answer to a probe of the TA's mode
#define REFUSALS_TOLD 2      // clean refusals of one block after which the user hears that it is the TA's

void SendTACmd(char cmd, const unsigned char* databuf, int datalen, int resend) {
  if (!resend) sequence = static_cast<unsigned short>(sequence + 1);
  const unsigned int length = static_cast<unsigned int>(datalen + FRAME_OVERHEAD);
  unsigned char head[FRAME_HEAD];
  head[FRAME_CODE] = static_cast<unsigned char>(cmd);
  head[FRAME_SEQUENCE] = static_cast<unsigned char>(sequence >> 8);
  head[FRAME_SEQUENCE + 1] = static_cast<unsigned char>(sequence & 0xFF);
  head[FRAME_LENGTH] = static_cast<unsigned char>((length >> 8) & 0xFF);
  head[FRAME_LENGTH + 1] = static_cast<unsigned char>(length & 0xFF);
  unsigned char checksum = 0;
  for (unsigned char byte : head) {
    PutCharP(byte);
    checksum = static_cast<unsigned char>(checksum + byte);
  }
  for (int i = 0; i < datalen; i++) {
    PutCharP(databuf[i]);
    checksum = static_cast<unsigned char>(checksum + databuf[i]);
  }
  PutCharP(static_cast<unsigned char>(0 - checksum));
}

void WaitForResponse(int timeout) {
  // GetStrP writes its terminating zero after the last character kept, so a fifth byte that was
  // not zero before and is zero afterwards shows that all four characters came.
  unsigned char tmpbuffer[REPLY_SIZE + 1] = {0, 0xFF, 0xFF, 0xFF, 0xFF};
  GetStrP(tmpbuffer, timeout, REPLY_SIZE);
  const int complete = tmpbuffer[REPLY_SIZE] == 0 && tmpbuffer[REPLY_ZERO] == 0;

  RP.Sequence[0] = 0;
  RP.Sequence[1] = 0;
  RP.Terminator = 0;
  if (complete && KnownReply(tmpbuffer[REPLY_CODE])) {
    RP.Response = static_cast<char>(tmpbuffer[REPLY_CODE]);
    RP.Sequence[0] = tmpbuffer[REPLY_SEQUENCE];
    RP.Sequence[1] = tmpbuffer[REPLY_SEQUENCE + 1];
  } else if (complete || tmpbuffer[REPLY_CODE] != 0) {
    RP.Response = BAD_REPLY;  // characters came, but no reply with one of the four codes
  } else {
    RP.Response = NO_REPLY;  // nothing came, or only what began with a zero
  }
}

// One frame and its reply, with the receiver drained first, counted and noted as evidence.
static ReplyCode ExchangeOnce(char cmd, const unsigned char* databuf, int datalen, int timeout, int resend) {
  FlushP();
  SendTACmd(cmd, databuf, datalen, resend);
  linkstats.frames++;
  if (resend) linkstats.resends++;
  WaitForResponse(timeout);
  const ReplyCode reply = AsReply(RP.Response);
  CountReply(reply);
  NoteExchange(cmd, baudrate, datalen + FRAME_OVERHEAD, reply);
  return reply;
}

int SendTACmdWait(char cmd, const unsigned char* databuf, int datalen, int timeout) {
  for (int retries = ATTEMPTS; retries >= 1; retries--) {
    const ReplyCode reply = ExchangeOnce(cmd, databuf, datalen, timeout, retries != ATTEMPTS);
    switch (reply) {
      case BAD_REPLY:  // waited out, then the frame goes again
        DelayP(BAD_REPLY_PAUSE);
        FlushP();
        continue;
      case REPLY_AGAIN:
        continue;
      case REPLY_OK:
      case REPLY_ERROR:
      case REPLY_UNKNOWN:
      case NO_REPLY:
        break;
    }
    break;  // 'K', 'E', 'U' and no reply end the command
  }
  if (RP.Response == BAD_REPLY || RP.Response == NO_REPLY) return TRUE;

  const unsigned short rpseq = static_cast<unsigned short>(RP.Sequence[0] * 256 + RP.Sequence[1]);
  if (cmd == CMD_PREVIOUS) {
    // A 'P' is answered with the number of the command before it.
    if (rpseq != static_cast<unsigned short>(sequence - 1)) {
      printf("ERROR - Previous command out of sequence !!!!!\n\n");
      return FALSE;
    }
  } else if (rpseq != sequence) {
    printf("ERROR - Command/Response out of sequence !!!!!\n\n");
    return FALSE;
  }
  return TRUE;
}

// Sets the PC's UART to rate index `index` and records it.
static void SetRate(int index) {
  RateChanges(ClockP(), baudrate, RateBitsPerSecond(baudrate));
  baudrate = static_cast<short>(index);
  SetBaudP(bauddivide[baudrate]);
}

int ResetTA(void) {
  SetRate(1);
  for (int retries = RESET_TRIES; retries > 0; retries--) {
    SendBreakP(BREAK_LENGTH);
    DelayP(SETTLE);
    SendTACmdWait(CMD_HELLO, NULL, 0, HELLO_WAIT);
    if (RP.Response == REPLY_OK) return TRUE;
  }
  return FALSE;
}

// With -R the first packet goes out at the opening rate. When it gets no reply at all, the TA may
// be in its command mode, where no packet is ever answered: one AT probe there, before the reset
// whose break drops what the probe left in a packet receiver, tells it at once, rather than after
// the search has tried every rate.
static void FindCommandModeUnderR(void) {
  if (!recover || sequence != 1 || RP.Response != NO_REPLY || baudrate != COMMAND_RATE || StopSignal() != 0) return;
  if (!ProbeAT(MODE_PROBE_WAIT)) {
    linkstats.found_mode = FOUND_NOTHING;
    return;
  }
  linkstats.found_mode = FOUND_COMMAND_MODE;
  SayF("the TA answers AT at %s bit/s but not the first packet: it is in its command mode, not in its FLASH "
       "recovery mode. Stop now (Ctrl-C) and flash it without -R: with -R no rate can reach it.",
       baudstrings[baudrate]);
}

int NewBaudrate(int newbaud) {
  unsigned char brbuf[1] = {static_cast<unsigned char>(newbaud & 0xFF)};
  SendTACmdWait(CMD_RATE, brbuf, 1, RATE_WAIT);
  if (RP.Response == REPLY_OK) {
    SetRate(newbaud);
    DelayP(SETTLE);
    SendTACmdWait(CMD_HELLO, NULL, 0, HELLO_WAIT);
    if (RP.Response == REPLY_OK) return TRUE;
  } else {
    FindCommandModeUnderR();
  }
  if (!ResetTA()) printf("\n\nUnable to Re-establish communications with TA!\n\n");
  return FALSE;
}

int RecoverFromError(void) {
  linkstats.recoveries++;
  if (!ResetTA()) {
    printf("Unable to establish communications while in FLASH download mode!\n\n");
    return FALSE;
  }
  // The reset has left both ends at rate index 1: the link goes on there.
  if (NewBaudrate(baudrate)) return TRUE;
  maxbaud = baudrate;
  if (FindBaudrate()) return TRUE;
  printf("\nUnable to find reliable baudrate!\n");
  return FALSE;
}

// Puts `value` into the `bytes` bytes at `into`, high byte first, as every number goes on the line.
static void PutBigEndian(unsigned char* into, unsigned long value, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) {
    into[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

// The payload of every 'T' packet: a full block of the values 0 to 255, four times over.
static void BuildTestPattern(void) {
  PutBigEndian(ROMData.Length, BLOCK_SIZE, sizeof ROMData.Length);
  for (int i = 0; i < 4; i++) ROMData.Location[i] = static_cast<unsigned char>(i + 1);
  for (int i = 0; i < BLOCK_SIZE; i++) ROMData.Data[i] = static_cast<unsigned char>(i % 256);
}

int FindBaudrate(void) {
  int trynext = FALSE;
  BuildTestPattern();
  for (int trybaud = maxbaud; trybaud >= 1; trybaud--) {
    trynext = FALSE;
    printf("Testing COM port at %s baud....\r", baudstrings[trybaud]);
    if (!NewBaudrate(trybaud)) {
      trynext = TRUE;
      continue;
    }
    for (int i = 0; i < TEST_PACKETS; i++) {
      SendTACmdWait(CMD_TEST, reinterpret_cast<const unsigned char*>(&ROMData), PAYLOAD_HEADER + BLOCK_SIZE,
                    BLOCK_WAIT);
      if (RP.Response == REPLY_OK) continue;
      if (!ResetTA()) {
        printf("\n\nUnable to Re-establish communications with TA!\n\n");
        return FALSE;
      }
      trynext = TRUE;
      break;
    }
    if (!trynext) break;
  }
  if (trynext) {
    printf("\n\nUnable to establish reliable communications with TA!\n\n");
    return FALSE;
  }
  printf("COM port set to %s baud.             \n\n", baudstrings[baudrate]);
  return TRUE;
}

// The progress figure, counting the block about to go: the share of the image size, or of the bytes
// read so far while no size is known.
static void ShowProgress(long long datasent, long long imgsize) {
  const long long divisor = imgsize > 0 ? imgsize : datasent;
  const long long percent = divisor > 0 ? datasent * 100 / divisor : 100;
  printf("Sending ROM image, %3.3lld %% complete....\r", percent);
}

// Image data still to send from `location` on, by the file's length; 0 when that is unknown.
static long long BytesLeft(long long location) {
  const long long total = ImageDataLength();
  return total > location ? total - location : 0;
}

// Profiles the link again from one rate below the one in force, after more than FAILURE_LIMIT
// failed tries. FALSE after its message when no rate passes.
static int StepDown(void) {
  linkstats.step_downs++;
  maxbaud = static_cast<short>(baudrate - 1 < 1 ? 1 : baudrate - 1);
  if (!FindBaudrate()) {
    printf("Unable to find reliable baudrate!\n");
    return FALSE;
  }
  return TRUE;
}

// What the line showed of damage so far: frames asked again, garbled replies and replies that
// never came, the recoveries' exchanges among them.
static long LineFaults(void) { return linkstats.asked_again + linkstats.bad_replies + linkstats.no_replies; }

// Sends the block that ROMData holds, of blocksize data bytes at `location`, in up to BLOCK_TRIES
// 'D' packets, recovering the link after each failed try and stepping the rate down once *failures
// (counted over the whole transfer) passes FAILURE_LIMIT. TRUE when the TA took the block; FALSE
// after the messages. A block that the TA refuses try after try on a clean line is the TA's
// refusal, not the line's fault: said after the second such try, and noted in linkstats when the
// tries run out.
static int SendBlock(size_t blocksize, long long location, int* failures) {
  static struct ROMDataType block;  // the block in transit, put back after a profiling run
  block = ROMData;
  const long faults_before = LineFaults();
  int refusals = 0;  // tries answered 'E' or 'U'
  for (int retries = BLOCK_TRIES; retries > 0; retries--) {
    if (retries != BLOCK_TRIES) linkstats.blocks_resent++;
    ROMData = block;
    const int in_sequence = SendTACmdWait(CMD_DATA, reinterpret_cast<const unsigned char*>(&ROMData),
                                          static_cast<int>(blocksize) + PAYLOAD_HEADER, BLOCK_WAIT);
    // A 'K' numbered for another frame does not deliver this block.
    if (RP.Response == REPLY_OK && in_sequence) return TRUE;
    const ReplyCode reply = AsReply(RP.Response);
    if (reply == REPLY_ERROR || reply == REPLY_UNKNOWN) refusals++;
    (*failures)++;
    const int rate_before = baudrate;
    if (!RecoverFromError()) {
      printf("\n\nUnable to Re-establish communications with TA!\n");
      printf("****DOWNLOAD FAILED****\n\n");
      return FALSE;
    }
    const int refused_on_clean_line = refusals == BLOCK_TRIES - retries + 1 && LineFaults() == faults_before;
    // From here on every block goes at 300 bit/s: say once what that costs.
    if (rate_before > 1) TellFallback(BytesLeft(location), refused_on_clean_line);
    if (refused_on_clean_line && refusals == REFUSALS_TOLD && retries > 1) {
      TellRefusedBlock(location, refusals, retries - 1, static_cast<long long>(blocksize));
    }
    if (*failures > FAILURE_LIMIT) {
      if (!StepDown()) return FALSE;
      *failures = 0;
    }
  }
  if (refusals == BLOCK_TRIES && LineFaults() == faults_before) {
    linkstats.block_refused = TRUE;
    linkstats.refused_location = location;
  }
  printf("\n\nThe TA did not accept the block at location %lld after %d tries!\n", location, BLOCK_TRIES);
  printf("****DOWNLOAD FAILED****\n\n");
  return FALSE;
}

// Reads the block at `location` into ROMData's Location and Data and sets *blocksize. FALSE after
// "****DOWNLOAD FAILED****" on a read error: the short block is then not the end of the image, and
// sending it as the last one would make the TA take a truncated firmware as complete.
static int ReadBlock(long long location, size_t* blocksize) {
  PutBigEndian(ROMData.Location, static_cast<unsigned long>(location), sizeof ROMData.Location);
  *blocksize = 0;
  if (ReadImageBlock(ROMData.Data, BLOCK_SIZE, blocksize)) return TRUE;
  printf("****DOWNLOAD FAILED****\n\n");
  return FALSE;
}

// Sends the image block by block until a block shorter than BLOCK_SIZE (possibly empty) has gone.
static int SendImageBlocks(void) {
  int failures = 0;
  long long romdataloc = 0;  // up to 4 GiB: past what a 32-bit long holds
  long long datasent = 0;
  long long imgsize = 0;
  size_t blocksize = BLOCK_SIZE;

  ProgressBegins(ClockP(), ImageDataLength());
  while (blocksize == BLOCK_SIZE) {
    if (!ReadBlock(romdataloc, &blocksize)) return FALSE;
    if (romdataloc == 0) {
      // Without a size field the file's own length stands in; failing that, the bytes read so far.
      imgsize = ImageSizeField(ROMData.Data, blocksize);
      linkstats.size_field = blocksize >= IMAGE_SIZE_FIELD_END ? imgsize : -1;
      if (imgsize == 0) imgsize = ImageDataLength();
    }
    datasent += static_cast<long long>(blocksize);
    if (datasent > IMAGE_DATA_LIMIT) {
      // Only a stream gets here (a larger file is refused when it is opened): its next block
      // would go to a location that wraps round to the start of the flash.
      printf("ROM image file too large!\n\n");
      printf("****DOWNLOAD FAILED****\n\n");
      return FALSE;
    }
    ShowProgress(datasent, imgsize);
    ProgressShown(ClockP(), romdataloc, RateBitsPerSecond(baudrate));
    PutBigEndian(ROMData.Length, static_cast<unsigned long>(blocksize), sizeof ROMData.Length);
    if (!SendBlock(blocksize, romdataloc, &failures)) return FALSE;
    romdataloc += static_cast<long long>(blocksize);
    linkstats.bytes_delivered += static_cast<long long>(blocksize);
  }
  // The file must still be the image that was sent, or the success would be a lie about it.
  if (!ImageFileUnchanged()) {
    printf("****DOWNLOAD FAILED****\n\n");
    return FALSE;
  }
  printf("\n\nROM image successfully sent.\n\n");
  return TRUE;
}

int DownloadROMData(void) {
  TransferBegins(ClockP(), baudrate);
  const int sent = SendImageBlocks();
  TransferEnds(ClockP(), baudrate, RateBitsPerSecond(baudrate));
  return sent;
}

int ProbeAT(int wait) {
  static const unsigned char text_ok[] = "OK";
  DelayP(PROBE_PAUSE);
  PutCharP('A');
  DelayP(PROBE_PAUSE);
  PutCharP('T');
  PutCharP('\r');
  return CmpStrP(text_ok, wait);
}

void FindRecoveryMode(void) {
  if (StopSignal() != 0) return;
  const ReplyCode reply = ExchangeOnce(CMD_HELLO, NULL, 0, MODE_PROBE_WAIT, FALSE);
  linkstats.found_mode = reply == REPLY_OK ? FOUND_RECOVERY_MODE : FOUND_NOTHING;
}

// TRUE when an 'R' is answered 'K' with its own sequence number; *misnumbered is set when the 'K'
// bore another frame's number.
static int RebootAccepted(int* misnumbered) {
  const int in_sequence = SendTACmdWait(CMD_REBOOT, NULL, 0, BLOCK_WAIT);
  *misnumbered = RP.Response == REPLY_OK && !in_sequence;
  return in_sequence && RP.Response == REPLY_OK;
}

// After a 'K' to the 'R' that bore another frame's number: the TA may have taken the 'R' and
// restarted (the number was damaged on the way), or not (the 'K' answered something else). A fresh
// 'R' answered in sequence settles it; a TA that has restarted answers no packet any more, but
// answers the AT probe in its command mode, at the rate it starts at.
static int RestartedAnyway(void) {
  int misnumbered = FALSE;
  if (RebootAccepted(&misnumbered)) return TRUE;
  if (RP.Response != NO_REPLY) return FALSE;
  SetRate(COMMAND_RATE);
  if (!ProbeAT(REBOOT_PROBE_WAIT) && !ProbeAT(REBOOT_PROBE_WAIT)) return FALSE;
  Say("the TA answered the reboot with another frame's number, then no packet, and it answers AT in its command "
      "mode: it has restarted");
  return TRUE;
}

int RebootTA(void) {
  int misnumbered = FALSE;
  if (RebootAccepted(&misnumbered)) return TRUE;
  if (misnumbered && RestartedAnyway()) return TRUE;
  if (ResetTA() && RebootAccepted(&misnumbered)) return TRUE;
  printf("Unable to reboot terminal adapter!\n\n");
  return FALSE;
}
