// The program's long waits against the scripted UART, without the stretches of them in which
// nothing can happen.
//
// A pause is 1500 writes to SCR per delay unit and a time-out 1000 reads of LSR per poll unit, so
// one input of the link is tens of millions of accesses, nearly all of them alike. The targets that
// drive the link link the program's DelayP, GetStrP and CmpStrP wrapped (-Wl,--wrap, see
// fuzz/CMakeLists.txt). Each wrapper runs the program's own function against FuzzUart::Current()
// for every stretch in which something can happen, and puts the clock on by the rest, which could
// only repeat what already ran:
//  - DelayP(n): the first delay unit runs; the other n - 1 cost what it cost, when it was writes
//    to SCR alone.
//  - GetStrP and CmpStrP, a budget of poll units: the poll units before the far end's next
//    character is due are skipped; the call runs with what is left of the budget until the last
//    character that the far end has sent is in and a whole poll unit after it found nothing; the
//    rest of the budget is skipped, for nothing more can come (the far end only answers what the
//    program sends). A skip over a character that would have been due fails the input.
// So the program makes the same accesses at the same clock either way: FuzzUart's FUZZ_DIGEST
// shows it, against a run with FUZZ_FAST_FORWARD=0, which runs every wait in full.
#ifndef TABURNER_FUZZ_SUPPORT_FAST_FORWARD_H
#define TABURNER_FUZZ_SUPPORT_FAST_FORWARD_H

namespace fuzz {

// Measures once, on a line with nothing to receive, what one idle poll unit of GetStrP and of
// CmpStrP costs, and turns the fast-forward on, unless FUZZ_FAST_FORWARD is 0. A wait whose idle
// poll units do not cost alike runs in full. Called from LLVMFuzzerInitialize; until then every
// wait runs in full.
void CalibrateFastForward();

}  // namespace fuzz

#endif
