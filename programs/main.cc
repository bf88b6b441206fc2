// The suite's one executable: tavro, utihigh, utiimprt or utilist, by the name it is started
// by. tavro runs the two utilities it needs here when the search finds this same executable.
#include "platform/startup.h"
#include "programs/tavro_main.h"
#include "programs/utilities.h"
#include "tavro/program_name.h"

int main(int argc, char** argv) {
  // Once for the process: the utilities that tavro runs here find it made safe already.
  platform::startup();
  using tavro::Program;
  switch (tavro::programnamed(argc > 0 ? argv[0] : "")) {
    case Program::kUtihigh:
      return msgbase::utihighmain(argc, argv);
    case Program::kUtiimprt:
      return msgbase::utiimprtmain(argc, argv);
    case Program::kUtilist:
      return msgbase::utilistmain(argc, argv);
    case Program::kTavro:
      break;
  }
  msgbase::startsharing();
  return tavro::tavromain(argc, argv, {msgbase::utihighmain, msgbase::utiimprtmain});
}
