import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { MainApp } from "../app_state";

export const AppContext = createContext<MainApp | null>(null);

export function useApp(): MainApp {
  const app = useContext(AppContext);
  if (!app) throw new Error("AppContext missing");
  return app;
}
