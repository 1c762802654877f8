// The npm cyrb53 the keys are checked against (tests only).
declare module "cyrb53" {
  const cyrb53: (text: string, seed?: number) => number;
  export default cyrb53;
}
