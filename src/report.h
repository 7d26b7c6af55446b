// The run's report, made at the exit point: after a download, successful or not, a closing summary
// on standard error (bytes sent, seconds, bytes per second and the share of the line's capacity,
// the final rate, resends, refusals, recoveries, step-downs, and a warning when the line was noisy);
// and with -JSON<path> the same figures and the outcome as one JSON object in that file.
#ifndef TABURNER_REPORT_H
#define TABURNER_REPORT_H

// `status` is the exit status the run ends with.
void ReportRun(int status);

#endif
