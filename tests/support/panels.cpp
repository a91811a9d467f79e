/*
 * Loads the panels on first use, then copies the kept handles into the panel globals on every
 * call.
 */
#include "panels.h"

#include "gui.h"
#include "panel_ids.h"
#include "userint.h"

namespace {

struct PanelHandles {
  int pa = 0, gen = 0, para0 = 0, para1 = 0, para2 = 0, conn = 0;
};

const PanelHandles &LoadedPanels() {
  // Runs once, so a failed load is kept and not retried.
  static const PanelHandles panels = [] {
    const char *uir = "T-VEN-KLD-7Q-VurudA200.uir";
    PanelHandles p;
    p.pa = LoadPanel(0, uir, PANEL);
    // The other panels are children of pa, so it loads first.
    p.gen = LoadPanel(p.pa, uir, GEN);
    p.para0 = LoadPanel(p.pa, uir, PARA0);
    p.para1 = LoadPanel(p.pa, uir, PARA1);
    p.para2 = LoadPanel(p.pa, uir, PARA2);
    p.conn = LoadPanel(p.pa, uir, CONN);
    return p;
  }();
  return panels;
}

}  // namespace

int UseTestPanels(void) {
  const PanelHandles &p = LoadedPanels();
  pPA = p.pa;
  pGen = p.gen;
  pPara0 = p.para0;
  pPara1 = p.para1;
  pPara2 = p.para2;
  pConn = p.conn;
  // Failed loads give negative handles, which the globals already hold when this returns 0.
  return p.pa > 0 && p.gen > 0 && p.para0 > 0 && p.para1 > 0 && p.para2 > 0 && p.conn > 0;
}
