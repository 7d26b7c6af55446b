/*
 * Clears the link's, the image's and the report's globals in one call, so that successive runs in
 * a process start alike.
 */
#include "run_state.h"

#include <cstring>

#include "advice.h"
#include "evidence.h"
#include "image.h"
#include "image_judge.h"
#include "link.h"
#include "linkstats.h"
#include "settings.h"

void ResetRun(void) {
  sequence = 0;
  memset(&RP, 0, sizeof RP);
  memset(&ROMData, 0, sizeof ROMData);
  Image_fp = NULL;
  header_read = FALSE;
  ForgetImageJudgement();
  ResetLinkStats();
  ResetEvidence();
  ResetAdvice();
}
