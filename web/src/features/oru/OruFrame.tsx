// What Oru adds over every screen: its floating button and quick capture.
import OruBubble from "./OruBubble";
import CapturePalette from "./CapturePalette";

export default function OruFrame() {
  return (
    <>
      <OruBubble />
      <CapturePalette />
    </>
  );
}
