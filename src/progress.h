// The transfer's rate and the time it has left, beside the progress line, for a user who watches
// both outputs on one terminal: "Sending ROM image, 045 % complete.... 11.3 kB/s, 16 s left".
// Standard output keeps its progress line exactly as printed; the rate and time left go to
// standard error, and only when standard output and standard error are the same terminal (and the
// line trace does not write there): with either redirected nothing is added.
//
// The rate is that of the last few blocks delivered, so that a fall back to 300 bit/s shows in it
// within a few blocks; before the first is delivered, it is what the line carries at the rate in
// force. The time left is the image data still to send, the block about to go included, at that
// rate; a stream whose length is not known shows its rate only.
#ifndef TABURNER_PROGRESS_H
#define TABURNER_PROGRESS_H

// The transfer begins at `now_us` of the run's clock, with `total_bytes` of image data to send (0
// when the length is not known). Decides whether the rate is shown in this transfer.
void ProgressBegins(unsigned long long now_us, long long total_bytes);

// Right after each progress line: `delivered` bytes of image data taken by the TA so far, at
// `now_us`, with the line at `bits_per_second`.
void ProgressShown(unsigned long long now_us, long long delivered, long bits_per_second);

#endif
