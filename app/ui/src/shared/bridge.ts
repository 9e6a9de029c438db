// The one door between the pages and the desktop program.
//
// The window shell injects `window.__ZORVIK__` into both pages before any script runs:
//   invoke(command, args) -> Promise: resolves with the command's JSON reply, rejects with
//     the command's error value (a {code, detail, hint?} object, or a plain string for the
//     shell's own refusals such as an unknown command or an unreadable argument);
//   listen(event, handler) -> function that stops listening; handler gets the payload;
//   emit(event, payload) -> Promise: sends an event to the pages of every window;
//   narrow(event, keys): from now on hands this page only the events `event` whose payload's
//     `project_id` is one of `keys`; null hands all of them again (as before any call). The
//     shell keeps the last call per window; events left out are simply not sent.
// Shell facilities (dialogs, clipboard, opener) are invoked as "plugin:{module}|{command}".
// Tests install a mock with setBridge().

export type Unlisten = () => void;

export interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  emit(event: string, payload: unknown): Promise<void>;
  narrow?(event: string, keys: string[] | null): void;
}

declare global {
  interface Window {
    __ZORVIK__?: Bridge;
  }
}

let installed: Bridge | null = null;

// A bridge that refuses everything: the page still renders outside the desktop program.
const absent: Bridge = {
  invoke: (command) => Promise.reject(`Command ${command} not found`),
  listen: () => () => {},
  emit: () => Promise.resolve(),
};

function current(): Bridge {
  if (installed) return installed;
  if (typeof window !== "undefined" && window.__ZORVIK__) return window.__ZORVIK__;
  return absent;
}

export function setBridge(bridge: Bridge | null): void {
  installed = bridge;
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return current().invoke(command, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  return current().listen(event, handler as (payload: unknown) => void);
}

export function emit(event: string, payload: unknown): Promise<void> {
  try {
    return current().emit(event, payload);
  } catch (e) {
    return Promise.reject(e);
  }
}

// Only the events `event` of the projects `keys` reach this page (all of them again for null).
export function narrow(event: string, keys: string[] | null): void {
  current().narrow?.(event, keys);
}
