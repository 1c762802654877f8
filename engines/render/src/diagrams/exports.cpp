// Mermaid diagrams as the glue calls them: a failure is answered as the
// JSON text of {code, message, diagnostics}, which the page reads as a
// value, never as an editor's exception.
#include "export_helpers.hpp"
#include "diagrams/canvas.hpp"
#include "diagrams/flowchart.hpp"

using namespace fg::render;
using namespace fg::render::exports;
namespace dg = fg::render::diagrams;

namespace {

const fg::render::Value* textMember(const fg::render::Value& v, std::string_view k) { return fg::json::getString(v, k); }

}  // namespace

// The second argument is accepted and ignored. A parse error is the JSON text made by failureText,
// so the caller gets line and hint along with the message.
FG_EXPORT("mermaidParse") Ref mermaidParse(IN(source), IN(unused)) {
  (void)unused_p;
  (void)unused_l;
  dg::Diagnostic failure;
  auto f = dg::parseFlowchart(ARG(source).text(), failure);
  if (!f.ok()) return fg::wasm::errorRef(f.error());
  return jsonTextOut(dg::flowchartValue(f.value()));
}

FG_EXPORT("mermaidSvg") Ref mermaidSvg(IN(source), IN(unused), IN(options)) {
  (void)unused_p;
  (void)unused_l;
  JSON_ARG(o, options, "diagram options");
  dg::SvgColours colours;
  // A colour that is missing from the options keeps the default set in SvgColours. The values go
  // on unchecked here, and flowchartSvg escapes them as it writes them.
  for (auto [key, field] : {std::pair{"fill", &colours.fill}, {"stroke", &colours.stroke}, {"text", &colours.text}, {"line", &colours.line}})
    if (const Value* v = textMember(o, key)) *field = v->as_string();
  dg::Diagnostic failure;
  auto f = dg::parseFlowchart(ARG(source).text(), failure);
  // Nothing is drawn from a source that fails part way; the error text stands in place of the
  // whole SVG.
  if (!f.ok()) return fg::wasm::errorRef(f.error());
  return fg::wasm::textRef(dg::flowchartSvg(f.value(), colours));
}

FG_EXPORT("mermaidDrawnKinds") Ref mermaidDrawnKinds() {
  Value list = Value::array();
  list.push("flowchart");
  list.push("graph");
  return jsonTextOut(list);
}

FG_EXPORT("canvasDiagram") Ref canvasDiagram(IN(canvas), IN(diagram), IN(place), IN(options)) {
  JSON_ARG(c, canvas, "canvas");
  JSON_ARG(d, diagram, "diagram");
  JSON_ARG(p, place, "diagram place");
  JSON_ARG(o, options, "diagram options");
  // Needed for the call but not read afterwards, because for a source that can't be parsed the
  // result's error already holds the same diagnostics as JSON.
  dg::Diagnostic failure;
  return jsonTextOut(dg::canvasDiagram(c, d, p, o, failure));
}
