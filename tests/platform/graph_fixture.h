// A graph or strip chart shown in a window of its own, for the graph suites.
#pragma once

#include <gtest/gtest.h>

#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>
#include <memory>
#include <vector>

#include "ui_graph.h"
#include "userint.h"

class GraphFixture : public testing::Test {
 protected:
  void SetUpGraph(bool stripChart) {
    window_ = std::make_unique<QWidget>();
    window_->resize(640, 400);
    graph_ = CreateGraphWidget(window_.get(), stripChart);
    graph_->setGeometry(0, 0, 640, 400);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // The lines the chart now draws, in the order they were added.
  QList<QLineSeries *> drawnSeries() const {
    QList<QLineSeries *> lines;
    for (QAbstractSeries *series : dynamic_cast<QChartView *>(graph_)->chart()->series()) {
      lines.append(static_cast<QLineSeries *>(series));
    }
    return lines;
  }

  // The traces the strip chart drew in its last repaint (none before the first).
  std::vector<DrawnTrace> drawnTraces() const {
    const std::vector<DrawnTrace> *traces = GraphDrawnTraces(graph_);
    return traces != nullptr ? *traces : std::vector<DrawnTrace>();
  }

  // Processes events until the graph has been repainted once more.
  bool waitForRedraw() {
    int before = GraphRedrawCount(graph_);
    return QTest::qWaitFor([&] { return GraphRedrawCount(graph_) > before; }, 5000);
  }

  std::unique_ptr<QWidget> window_;
  QWidget *graph_ = nullptr;  // owned by window_
};
