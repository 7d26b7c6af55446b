// The run's report, made at the exit point: after a download, successful or not, a closing summary
// on standard error (bytes sent, seconds, bytes per second and the share of the line's capacity,
// the final rate, resends, refusals, recoveries, step-downs, and, when the TA asked again for a
// frame, the chance that an image block damaged on the line passed the 8-bit check); a warning
// that the image in the TA may be corrupt when that chance is not negligible, and after a finished
// run whose image data was empty or shorter than its size field (EXIT_SUSPECT, outcome.h), with
// what to do next; a warning about the
// line's stalls when a frame near one was lost or sent again; and with -JSON<path> the same
// figures and the outcome as one JSON object in that file.
#ifndef TABURNER_REPORT_H
#define TABURNER_REPORT_H

// `status` is the exit status the run ends with; `port_set_up` is FALSE when no UART was set up
// (the command line refused, -LIST, no UART found), and the JSON then has no final rate.
void ReportRun(int status, int port_set_up);

#endif
