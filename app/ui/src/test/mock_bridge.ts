// An in-memory bridge for tests: commands answer from handlers (a handler may return a value,
// a promise, or throw to reject), every call is recorded, and tests fire events by hand.
// fire() sends what the shell would: an event the page narrowed reaches it only for the
// projects it asked for; deliver() hands an event over regardless, as the shell did with the
// events already on their way when the page narrowed.
import { setBridge, type Bridge } from "../shared/bridge";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface MockBridge extends Bridge {
  calls: { command: string; args: Record<string, unknown> }[];
  emitted: { event: string; payload: unknown }[];
  handlers: Record<string, Handler>;
  narrowCalls: { event: string; keys: string[] | null }[];
  fire(event: string, payload: unknown): void;
  deliver(event: string, payload: unknown): void;
  callsOf(command: string): Record<string, unknown>[];
}

export function installMockBridge(handlers: Record<string, Handler> = {}): MockBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const narrowed = new Map<string, string[] | null>();
  const mock: MockBridge = {
    calls: [],
    emitted: [],
    narrowCalls: [],
    handlers,
    invoke(command, args = {}) {
      mock.calls.push({ command, args });
      const h = mock.handlers[command];
      if (!h) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    emit(event, payload) {
      mock.emitted.push({ event, payload });
      return Promise.resolve();
    },
    narrow(event, keys) {
      const copy = keys === null ? null : [...keys];
      mock.narrowCalls.push({ event, keys: copy });
      narrowed.set(event, copy);
    },
    fire(event, payload) {
      const keys = narrowed.get(event);
      const id = (payload as { project_id?: unknown } | null)?.project_id;
      if (keys && !(typeof id === "string" && keys.includes(id))) return;
      mock.deliver(event, payload);
    },
    deliver(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    callsOf(command) {
      return mock.calls.filter((c) => c.command === command).map((c) => c.args);
    },
  };
  setBridge(mock);
  return mock;
}

// A promise with its resolve and reject at hand.
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
