// The workbench's instrument knowledge and arithmetic, kept apart from its views.
export * from "./ranges";
export * from "./commandBuilders";
export * from "./sweeps";
export * from "./records";
export * from "./formatting";
