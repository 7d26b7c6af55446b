// One simulated set-up: the PC's emulated UART, the line and the terminal adapter, with the log of
// what crossed the line. A test drives a whole run in a few lines:
//
//   sim::SimOptions o;
//   o.ta.at_answer = sim::AtAnswer::kAfterDtrDrop;              // TA behaviour (sim/ta/ta.h)
//   o.ta.overrides.push_back({sim::ReplyAction::kE, 'T'});      // every 'T' answered 'E'
//   o.line.loss_rate = 0.001;                                   // line faults (sim/line/line.h)
//   sim::Simulation s(o);
//   s.Install();                                  // the program's register accesses reach s.uart()
//   int status = s.Run({"-COM2", "image.bin"});   // taburner_main, argv[0] "taburner"
//   s.RunOn(2000000);                             // let the TA finish its reboot (2 s)
//   EXPECT_TRUE(s.FlashMatchesFile("image.bin"));  // (sim/ta/image_data.h reads it, bounded)
//   EXPECT_EQ(s.log().Frames('D').size(), 302u);  // frames, replies, breaks... (sim/ta/log.h)
//
// Parts of the program can be driven the same way: after Install(), set comport (any base: the
// installed UART answers at the base the program attaches to) and call OpenComP, SendTACmdWait...
//
// The recovery story: run once with a TA that stops answering (o.ta.stop_after_location), call
// PowerCycle() (the TA comes up in recovery mode when its flash is incomplete), then Run again
// with "-R". Options can be changed between runs through ta().options() and line().options().
//
// Without options the line and the TA are ideal: a run goes as the typical run of the program.
//
// This is the one room of the simulator that knows the program: it runs taburner_main and reads
// what the program took from its command line. The TA, the line and the verdict on the flash take
// nothing from the program but the platform seam that the UART model plugs into.
//
// The options and the flags of taburner-sim and tasim that set them (sim/host/options.h):
//   ta.at_answer kAfterDtrDrop / kNever   --at=after-dtr / --at=never
//   ta.echo                               --echo
//   ta.v120_selected = false              --no-v120
//   ta.z5_selects_v120 = false            --z5-no-v120
//   ta.silent_after_z5                    --z5-silent
//   ta.ok_to_sf = false                   --no-sf-ok
//   ta.start_in_recovery                  --recovery
//   ta.overrides                          --reply=ACTION[:cmd=C,seq=N,loc=N,rate=I,count=N]
//   ta.stop_after_location                --stop-after=LOCATION
//   line.seed, error_rate, loss_rate      --seed, --error-rate, --loss-rate
//   line.clean_rate_index, over_rate_error  --clean-rate, --over-rate-error
// taburner-sim alone has --no-uart (an empty bus: the program finds no UART) and --run-on.
#ifndef TABURNER_SIM_SIMULATION_H
#define TABURNER_SIM_SIMULATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "line.h"
#include "log.h"
#include "uart/uart_model.h"
#include "sim_options.h"
#include "ta.h"

namespace sim {

class Simulation {
 public:
  explicit Simulation(SimOptions options = {});
  ~Simulation();  // uninstalls itself if installed
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Installs the UART in the platform seam (replacing any backend), or removes it.
  void Install();
  void Uninstall();

  // Runs the whole program with `args` after argv[0] "taburner"; returns its exit status.
  int Run(const std::vector<std::string>& args);
  // Lets `us` microseconds of virtual time pass without register accesses.
  void RunOn(std::uint64_t us);
  // Switches the TA off and on now.
  void PowerCycle();

  double Seconds() const { return static_cast<double>(uart_.NowNs()) / 1e9; }

  // True when the TA's flash holds exactly the image data of the file at `path`; false also when
  // the file cannot be judged (sim/ta/image_data.h).
  bool FlashMatchesFile(const std::string& path) const;

  // Whether `status`, the program's exit status, tells of a run that failed (neither finished nor
  // refused).
  static bool RunFailed(int status);
  // The image path of the last run, as the program itself read its command line; empty when the
  // command line was refused (`status` is the run's exit status).
  static std::string ProgramImagePath(int status);
  // The program has let go of its image file: it holds no stream, and no descriptor of this
  // process is open on the file at `path`.
  static bool ImageFileClosed(const std::string& path);
  // A file that the host writes about the runs (taburner-sim's report and log, `what` naming it:
  // "the report file"): from now on the program checks it with its own outputs at the start of
  // every run, so that it is never the image file. An empty path is no file.
  static void AddOutput(const char* what, const std::string& path);
  // Whether the last run accepted every output, the host's among them. When it did not, the run
  // was refused before anything was written, and the host writes nothing either.
  static bool OutputsAccepted();
  // Writes `text` whole as the host's file at `path`, through the file that the last run's check
  // began: the reason when it could not, empty when it did.
  static std::string WriteOutput(const std::string& path, const std::string& text);

  platform::UartModel& uart() { return uart_; }
  Line& line() { return line_; }
  Ta& ta() { return ta_; }
  const Ta& ta() const { return ta_; }
  Log& log() { return log_; }
  const Log& log() const { return log_; }

 private:
  Log log_;
  Ta ta_;
  Line line_;
  platform::UartModel uart_;
  bool installed_ = false;
};

}  // namespace sim

#endif
