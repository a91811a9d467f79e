// Compare with sensor: reads the set from the sensor's RAM or EEPROM and lists,
// field by field, where the panels differ. Neither the panels, pset nor the sensor
// change.
#include <string>

#include "com232.h"
#include "gui.h"
#include "menubar.h"
#include "operator_tools.h"
#include "userint.h"
#include "utility.h"
#include "window_state.h"

int CompareWithSensor(int memory) {
  const char *memoryName = memory == EEPROM ? "EEPROM" : "RAM";
  const LinkReply reply = LinkRequest(memory == EEPROM ? ORDER_READ_EEPROM : ORDER_READ_RAM);
  if (!reply.Usable(PSET_BYTES)) {
    char text[128];
    Fmt(text, sizeof text, "Compare with sensor failed - %s",
        LinkStatusText(reply.Problem(PSET_BYTES), reply.ProblemDetail(PSET_BYTES)));
    ShowStatusText(text);
    return 0;
  }
  ParameterSet sensor;
  ParameterSetFromBytes(&sensor, reply.payload);

  // The panels as SEND would take them, without keeping them in pset.
  const ParameterSet kept = pset;
  GetPanelValues();
  const ParameterSet panels = pset;
  pset = kept;

  std::string list;
  int differing = 0;
  unsigned short ParameterSet::*field = nullptr;
  for (int i = 0; const char *name = ParameterItemName(i, &field); ++i) {
    if (panels.*field == sensor.*field) continue;
    char line[96];
    Fmt(line, sizeof line, "%-16s %5u -> %5u\n", name, panels.*field, sensor.*field);
    list += line;
    ++differing;
  }
  char heading[128];
  if (differing == 0)
    Fmt(heading, sizeof heading, "The panels match the sensor's %s.\n", memoryName);
  else
    Fmt(heading, sizeof heading,
        "%d field(s) of the panels differ from the sensor's %s:\n"
        "field            panel -> sensor\n",
        differing, memoryName);
  std::string &lastComparison = Window().lastComparison;
  lastComparison = std::string(heading) + list;
  ShowTextWindow("Compare with sensor", lastComparison.c_str());

  char text[96];
  if (differing == 0)
    Fmt(text, sizeof text, "Compare: panels match the sensor's %s.", memoryName);
  else
    Fmt(text, sizeof text, "Compare: %d field(s) differ from the sensor's %s.", differing,
        memoryName);
  ShowStatusText(text);
  return 1;
}

const char *LastComparison(void) { return Window().lastComparison.c_str(); }
