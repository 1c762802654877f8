// A script bundled on its own, by its address (the chapter frame's).
declare module "*?worker&url" {
  const url: string;
  export default url;
}

// A script bundled as a worker of the application.
declare module "*?worker" {
  const WorkerFactory: new (options?: { name?: string }) => Worker;
  export default WorkerFactory;
}
