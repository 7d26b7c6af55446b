// The options of one simulated set-up: the TA's behaviour and the line's faults. Without any, the
// line and the TA are ideal. Both hosts take them: the harness on the virtual clock (simulation.h)
// and the pseudo-terminal host of tasim (pty_host.h).
#ifndef TABURNER_SIM_SIM_OPTIONS_H
#define TABURNER_SIM_SIM_OPTIONS_H

#include "line.h"
#include "ta.h"

namespace sim {

struct SimOptions {
  TaOptions ta;
  LineOptions line;
};

}  // namespace sim

#endif
