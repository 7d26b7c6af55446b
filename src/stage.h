// The stages of the run, in order, as the run sequence names the one it is in.
#ifndef TABURNER_STAGE_H
#define TABURNER_STAGE_H

enum Stage {
  STAGE_NONE,       // before the first stage (the command line), or after the last
  STAGE_PORT,       // OpenComP
  STAGE_AT,         // AutoBaud
  STAGE_IMAGE,      // opening and header test of the image file
  STAGE_FIRMWARE,   // FWcheck
  STAGE_FLASHMODE,  // FlashDownloadMode
  STAGE_PROFILE,    // FindBaudrate
  STAGE_DOWNLOAD,   // DownloadROMData
  STAGE_REBOOT      // RebootTA
};

#endif
