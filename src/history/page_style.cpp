#include "history/page_style.hpp"

namespace kelto {

// Colours: busy green and idle slate; what a ping did in blue (answered,
// and the return it drew) or orange (not answered), alike in the timeline
// and in the chart of pings; the classes in hues of their own, and the
// wait on the owner in the purple of the paused hatch, which it is. Where
// kelto was not running, a row has only a dashed line: no grey that could
// pass for idle.
const std::string_view PAGE_STYLE = R"(
:root { color-scheme: light dark;
  --bg: #fbfbfa; --fg: #1f2430; --muted: #5d6673; --grid: #e3e6ea; --off: #9aa2ad;
  --busy: #2e8b61; --idle: #aab4c2; --paused: #6a3fc4; --delayed: #a8640c;
  --ping: #d9700f; --ret: #2559c2;
  --c0: #2f6fd6; --c1: #e39d14; --c2: #1f9e78; --c3: #c4579c; --c4: #58b3e8; --c5: #7d62c9;
  --other: #8d6e52; --owner: #6a3fc4; --unc: #c3c9d2; --sent: #f2b47a; --now: #c8283c; }
@media (prefers-color-scheme: dark) { :root {
  --bg: #15181d; --fg: #e6e8eb; --muted: #a1a9b4; --grid: #2e343c; --off: #69717d;
  --busy: #3db57f; --idle: #566173; --paused: #b69bff; --delayed: #e9a94e;
  --ping: #ff9a3d; --ret: #7aa7ff;
  --c0: #6a9cf0; --c1: #f2b84b; --c2: #45c49b; --c3: #e184bd; --c4: #86cdf3; --c5: #a892ec;
  --other: #b8977a; --owner: #b69bff; --unc: #4a525e; --sent: #e58a3c; --now: #ff5c70; } }
body { margin: 0; background: var(--bg); color: var(--fg);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
.page { max-width: 1180px; margin: 0 auto; padding: 12px 16px 32px; }
@media (min-width: 1600px) { .page { max-width: 1420px; } }
h1 { font-size: 1.55em; line-height: 1.2; margin: 0.4em 0 0.1em; overflow-wrap: anywhere; }
h2 { font-size: 1.1em; margin: 1.8em 0 0.4em; }
.covered, .note, .footer { color: var(--muted); }
.covered { margin: 0 0 0.8em; }
.early, .holdout, .owner-wait { border-left: 3px solid var(--ret); padding: 2px 0 2px 10px;
  margin: 0.6em 0 1em; }
.owner-wait { border-left-color: var(--paused); }
.answer { font-size: 1.22em; line-height: 1.4; margin: 0.5em 0 0.7em; max-width: 46em; }
.summary { margin: 0.25em 0; font-size: 1.05em; }
.empty { font-size: 1.1em; max-width: 40em; }
svg.chart { display: block; width: 100%; height: auto; }
svg text { fill: var(--muted); font-size: 12px; font-family: inherit; }
svg text.today { fill: var(--fg); font-weight: bold; }
.grid { stroke: var(--grid); stroke-width: 1; }
.off { stroke: var(--off); stroke-width: 1.5; stroke-dasharray: 4 3; }
.busy { fill: var(--busy); }
.idle { fill: var(--idle); }
.paused { fill: url(#paused); }
.delayed { fill: url(#delayed); }
.paused-stripe { fill: var(--paused); }
.delayed-stripe { fill: var(--delayed); }
.tick { stroke: var(--ping); stroke-width: 1.4; }
.tick.hit { stroke: var(--ret); stroke-width: 2; }
.legend .tick { stroke-width: 2.5; }
.ret { fill: var(--ret); }
.ret-bare { fill: none; stroke: var(--muted); stroke-width: 1.3; }
.now { stroke: var(--now); stroke-width: 2.5; }
.c0 { fill: var(--c0); } .c1 { fill: var(--c1); } .c2 { fill: var(--c2); }
.c3 { fill: var(--c3); } .c4 { fill: var(--c4); } .c5 { fill: var(--c5); }
.other { fill: var(--other); } .owner { fill: var(--owner); }
.unc { fill: var(--unc); }
.sent { fill: var(--sent); } .answered { fill: var(--ret); } .heldbar { fill: var(--idle); }
.whisker { stroke: var(--fg); stroke-width: 1.6; }
svg text.share { fill: var(--fg); }
.legend { display: flex; flex-wrap: wrap; gap: 4px 18px; list-style: none; padding: 0;
  margin: 8px 0 0; font-size: 0.9em; color: var(--muted); }
.legend li { display: flex; align-items: center; gap: 6px; min-width: 0;
  overflow-wrap: anywhere; }
.legend svg { width: 18px; height: 14px; flex: none; }
.tables { display: flex; flex-wrap: wrap; gap: 16px 24px; align-items: flex-start; }
.scroll { overflow-x: auto; max-width: 100%; border: 1px solid var(--grid); border-radius: 6px; }
table { border-collapse: separate; border-spacing: 0; white-space: nowrap; font-size: 0.88em;
  font-variant-numeric: tabular-nums; }
caption { text-align: left; font-weight: 600; padding: 6px 9px 2px; }
th, td { padding: 4px 7px; text-align: right; border-bottom: 1px solid var(--grid); }
thead th { vertical-align: bottom; color: var(--muted); font-weight: 600; }
tbody th, tfoot th { text-align: left; font-weight: normal; }
tfoot th, tfoot td { font-weight: 600; }
th.day { position: sticky; left: 0; background: var(--bg); text-align: left; }
details { margin: 14px 0 0; }
summary { font-weight: 600; padding: 4px 0 8px; }
.footer { margin-top: 1.6em; font-size: 0.9em; }
svg text.figure { font-size: 11px; }
@media (max-width: 640px) {
  body { font-size: 14px; }
  .page { padding: 8px 10px 24px; }
  svg text { font-size: 24px; }
  svg text.minor, svg text.figure, svg tspan.month { display: none; }
  svg.chart .tick { stroke-width: 2.6; transform: translateY(-4px); }
  svg.chart .tick.hit { stroke-width: 4; }
  svg.chart .now { stroke-width: 5; }
  svg.chart .off { stroke-width: 3; stroke-dasharray: 8 6; }
  svg.chart :is(.busy, .idle, .paused, .delayed) { transform-box: fill-box;
    transform-origin: 50% 50%; transform: scaleY(1.5); }
  svg.chart :is(.ret, .ret-bare) { transform-box: fill-box; transform-origin: 50% 0;
    transform: translateY(4px) scale(1.5); }
  .tables { gap: 12px; }
  .tables, .scroll, table { width: 100%; }
  table { font-size: 0.82em; }
  th, td { padding: 4px 3px; }
  th.day, thead th, tfoot th { white-space: normal; } }
)";

}  // namespace kelto
