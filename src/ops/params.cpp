// The parameter set on the panels: its mapping to the controls of the parameter
// panels and the command buttons it enables.
#include <initializer_list>

#include "gui.h"
#include "panel_ids.h"
#include "userint.h"

namespace {

struct ControlBinding {
  const int *panel;  // handle variable, read when the mapping runs
  int control;
  unsigned short ParameterSet::*field;
};

// The order in which the controls are read and written.
const ControlBinding kControls[] = {
    {&pGen, GEN_DROPPOLARITY, &ParameterSet::polarity},
    {&pGen, GEN_HOLDTIME, &ParameterSet::holdTime},
    {&pGen, GEN_DROPAVERAGE, &ParameterSet::average},
    {&pGen, GEN_SCANFREQUENCY, &ParameterSet::scanFrequency},
    {&pGen, GEN_DIACHECK, &ParameterSet::diaCheck},
    {&pPara0, PARA0_SLIDEPOWERCH0, &ParameterSet::power0},
    {&pPara0, PARA0_TRIGGTHD, &ParameterSet::triggThd0},
    {&pPara0, PARA0_RAWHIGH, &ParameterSet::raw0High},
    {&pPara0, PARA0_RAWLOW, &ParameterSet::raw0Low},
    {&pPara1, PARA1_SLIDEPOWERCH1, &ParameterSet::power1},
    {&pPara1, PARA1_TRIGGTHD, &ParameterSet::triggThd1},
    {&pPara1, PARA1_RAWHIGH, &ParameterSet::raw1High},
    {&pPara1, PARA1_RAWLOW, &ParameterSet::raw1Low},
    {&pPara2, PARA2_SLIDEPOWERCH2, &ParameterSet::power2},
    {&pPara2, PARA2_TRIGGTHD, &ParameterSet::triggThd2},
    {&pPara2, PARA2_RAWHIGH, &ParameterSet::raw2High},
    {&pPara2, PARA2_RAWLOW, &ParameterSet::raw2Low},
    {&pConn, CONN_DROPBAUDRATE, &ParameterSet::baudrate},
};

}  // namespace

void SetParameterDefaults(void) { pset = DefaultParameterSet(); }

void GetPanelValues(void) {
  for (const ControlBinding &c : kControls) {
    unsigned short value = 0;
    // A control that cannot be read leaves its field as it was.
    if (GetCtrlVal(*c.panel, c.control, &value) >= 0) pset.*c.field = value;
  }
}

void SetPanelValues(void) {
  RepairParameterSet(&pset);
  for (const ControlBinding &c : kControls)
    SetCtrlVal(*c.panel, c.control, static_cast<unsigned>(pset.*c.field));
}

void DimmButtons(unsigned short dim) {
  int dimmed = dim > 1 ? 1 : dim;
  for (int button : {PANEL_BTNSEND, PANEL_BTNGET, PANEL_BTNDATA, PANEL_BTNRUN})
    SetCtrlAttribute(pPA, button, ATTR_DIMMED, dimmed);
}
