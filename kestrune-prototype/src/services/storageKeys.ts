// Keys under which the page keeps its files in the web view's local storage
// when it runs outside the desktop program.

export const SETTINGS_STORAGE_KEY = "kestrune_settings";
export const DEVICE_SETTINGS_STORAGE_PREFIX = "kestrune_device_settings_";
export const DATA_FILE_STORAGE_PREFIX = "spectrum_data_";
export const LOGS_STORAGE_KEY = "kestrune_logs";
// Also used inside the desktop program: these settings never leave the web view.
export const EQE_SETTINGS_STORAGE_KEY = "kestrune:eqe:settings";
