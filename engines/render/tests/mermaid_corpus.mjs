// Flowchart sources the engine's reader is held to mermaid on: the same
// ones accepted and refused, and for those accepted the same nodes (in
// order, with labels and shapes) and edges (ends, labels, strokes, marks).
export const MERMAID_CORPUS = [
  // Accepted.
  "flowchart LR\n  A[Idea] --> B[Plan] --> C[Build] --> D[Share]",
  "graph TD\nA-->|yes|B\nA -- no --> C",
  "flowchart TB\n%% a comment\nA & B --> C; C -.-> D\nD ==> A",
  "flowchart RL\n  s((\"Start; here\")) --- t{Choose}",
  "graph LR\nsubgraph One\nA --> B\nend",
  "flowchart TD\na([stadium]) --> b[[sub]] --> c{{hex}} --> d>flag] --> e(round)",
  "flowchart LR\nA[(db)] --> B[/lean/] --> C[\\back\\] --> D[/trap\\] --> F[\\inv/] --> E(((dbl)))",
  "flowchart LR\nA -.- B\nB === C\nC -.->|maybe| D\nD == big ==> E\nE -. soft .-> F",
  "graph TD;\nA-->B;\nB-->C;",
  "flowchart LR;A-->B",
  "flowchart LR\nA[\"quoted [brackets]\"] --> B",
  "flowchart LR\nA --> A",
  "flowchart LR\n  A:::someclass --> B\n  classDef someclass fill:#f96",
  "flowchart LR\nA[label]:::c --> B:::c",
  "flowchart LR\nA --> B & C --> D",
  "flowchart TD\nB ---->|No| E[End]\nE ----- F",
  "flowchart LR\nA --o B\nB --x C\nC--xD",
  "flowchart LR\nA <--> B\nB <-.-> C\nC <==> D\nD o--o E\nE x--x F",
  "flowchart LR\nA ~~~ B",
  "graph\nA-->B",
  "flowchart\nA-->B",
  "flowchart-elk LR\nA-->B",
  "graph BT\nA-->B",
  "flowchart LR\nA[Café ☕] --> B[日本]",
  "flowchart LR\nnode_1 --> 2b",
  "flowchart LR\nmy-node --> b\na-b-c --> A.b",
  "flowchart LR\nA-xB",
  "flowchart LR\nAo--oB",
  "flowchart LR\n  A\n  B\n  A --> B",
  "flowchart LR\nA-->B\nstyle A fill:#f9f\nlinkStyle 0 stroke:#ff3\nclick A callback",
  "flowchart LR\n%%{init: {}}%%\nA-->B",
  "%%{init: {}}%%\nflowchart LR\nA-->B",
  "flowchart LR\nA-->B\n  direction TB",
  "flowchart LR\nA-- text -->B\nA -- text ---> C\nA -. text .- D\nA == text === E",
  "flowchart LR\nA---B\nA --- |x| C",
  "flowchart LR\nA --> B\n\n  B --> C  ",
  "flowchart LR\nA{a b} --> B((c))",
  "flowchart LR\nsubgraph s1 [Title]\nA-->B\nend\ns1 --> C",
  "flowchart TD\n  A[Start] --> B{Is it?}\n  B -- Yes --> C[OK]\n  C --> D[Rethink]\n  D --> B\n  B -- No ----> E[End]",
  "flowchart LR\nA[x] --> B[y]\nA[z]",
  "flowchart LR\nA --> B;C --> D",
  "flowchart LR\nA ==>|heavy| B\nB -.-x C",
  "flowchart LR\nA -->|a|B -->|b| C & D",
  "flowchart LR\na1 --> a2\na1 --> a3\na2 --> a4\na3 --> a4",
  "flowchart LR\nA[\"multi\nline\"] --> B\n%% a \"stray quote\nB --> C",
  // Refused.
  "",
  "flowchart LR\nA -->",
  "flowchart LR\nA[Open",
  "flowchart XY\nA-->B",
  "flowchart lr\nA-->B",
  "FLOWCHART LR\nA-->B",
  "flowchart LR\nA -->|yes B",
  "flowchart LR\nA --> B ??",
  "flowchart LR\nA(( --> B",
  "flowchart LR\n-->B",
  "flowchart LR\nA[a] [b]",
  "flowchart LR\nA[] --> B",
  "flowchart TD\nA[\"a\"] --> B[\"\"]",
  "flowchart LR\nA[a\"b] --> B",
  "flowchart LR\nA --> B\nend",
  "flowchart LR\nsubgraph X\nA-->B",
  "flowchart LR\nsubgraph X\nend\nend",
  "flowchart LR\nA-->B-->",
  "flowchart LR\nA & --> B",
  "flowchart LR\nA <-- B",
  "flowchart LR\nA:::c[label] --> B",
  "flowchart LR\nA --> B %% trailing",
];

// Mermaid's names for what the engine reads.
const SHAPES = { rect: "square", round: "round", stadium: "stadium", circle: "circle", diamond: "diamond", subroutine: "subroutine",
  asymmetric: "odd", hexagon: "hexagon", cylinder: "cylinder", "lean-right": "lean_right", "lean-left": "lean_left",
  trapezoid: "trapezoid", "inv-trapezoid": "inv_trapezoid", "double-circle": "doublecircle" };
const HEADS = { point: "arrow_point", none: "arrow_open", circle: "arrow_circle", cross: "arrow_cross" };
const STROKES = { solid: "normal", dotted: "dotted", thick: "thick", invisible: "invisible" };

// The engine's reading in mermaid's terms, or null when refused.
export function oursAsMermaid(render, source) {
  let chart;
  try {
    chart = JSON.parse(render.mermaidParse(source, undefined));
  } catch {
    return null;
  }
  return {
    nodes: chart.nodes.map((n) => [n.id, n.label, SHAPES[n.shape]]),
    edges: chart.edges.map((e) => [e.from, e.to, e.label, STROKES[e.stroke], (e.both ? "double_" : "") + HEADS[e.head]]),
  };
}

// Mermaid's reading of the same source, or null when it refuses it.
export async function mermaidReading(mermaid, source) {
  try {
    await mermaid.parse(source);
    const diagram = await mermaid.mermaidAPI.getDiagramFromText(source);
    const v = diagram.db.getVertices();
    return {
      nodes: [...(v instanceof Map ? v.values() : Object.values(v))].map((n) => [n.id, n.text, n.type ?? "square"]),
      edges: diagram.db.getEdges().map((e) => [e.start, e.end, e.text ?? "", e.stroke, e.type]),
    };
  } catch {
    return null;
  }
}
