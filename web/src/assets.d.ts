// Files the bundle hands over by their address ("…?url"), as the bundler
// emits them.
declare module "*?url" {
  const url: string;
  export default url;
}
