// Discover's catalogue is the service's directory, which Listen reads too.
export * from "../../core/workspace/directory";
