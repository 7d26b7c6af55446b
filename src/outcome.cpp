/*
 * Turns the transfer counters, the evidence of line damage and the mode flags into a run's exit
 * status and outcome words.
 */
#include "outcome.h"

#include <cstddef>

#include "evidence.h"
#include "linkstats.h"
#include "settings.h"
#include "stop.h"

enum Suspicion SuspectImage(void) {
  // Comes first because an empty transfer would mostly count as short below.
  if (linkstats.bytes_delivered == 0) return SUSPECT_NO_DATA;
  // With a size field of 4096, 4095 bytes are short; 4096 go on to the damage test.
  if (linkstats.size_field < 0 || linkstats.bytes_delivered < linkstats.size_field) return SUSPECT_SHORT;
  if (UndetectedMatters()) return SUSPECT_DAMAGE;
  return SUSPECT_NONE;
}

int FinishedStatus(void) { return SuspectImage() != SUSPECT_NONE ? EXIT_SUSPECT : EXIT_FINISHED; }

const char* OutcomeName(int status) {
  if (listports && status == EXIT_LISTED) return "listed";
  // Precedes the stop test, so a status above EXIT_STOPPED is still "image_judged" under -INFO.
  if (imageinfo && status != EXIT_REFUSED) return "image_judged";
  if (status > EXIT_STOPPED) return "stopped";
  switch (status) {
    case EXIT_FINISHED:
      return "finished";
    case EXIT_SUSPECT:
      return "suspect";
    case EXIT_REFUSED:
      return "refused";
    default:
      return "failed";
  }
}

const char* SuspicionName(enum Suspicion why) {
  switch (why) {
    case SUSPECT_NO_DATA:
      return "no_image_data";
    case SUSPECT_SHORT:
      return "image_shorter_than_size_field";
    case SUSPECT_DAMAGE:
      return "damage_likely";
    case SUSPECT_NONE:
      break;
  }
  return NULL;
}
