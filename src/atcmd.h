// The attention-command dialogue with the TA in its command mode, before the download.
#ifndef TABURNER_ATCMD_H
#define TABURNER_ATCMD_H

// Sends up to four AT probes, with one DTR drop after the second. TRUE when the TA answered "OK";
// FALSE after its message.
int AutoBaud(void);

// The firmware check: always TRUE.
int FWcheck(void);

// Selects V.120 mode if needed, switches the TA into FLASH download mode and exchanges the first
// 'H' packet, recovering the link when it fails. TRUE when the TA answers packets; FALSE after its
// message.
int FlashDownloadMode(void);

#endif
