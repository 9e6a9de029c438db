import { useApp } from "./context";

export function ToastHost() {
  const app = useApp();
  return (
    <div class="zv-toasts" aria-live="polite" data-testid="toasts">
      {app.toasts.toasts.value.map((toast) => (
        <div key={toast.id} class={`zv-toast is-${toast.kind}`} role="status" onClick={() => app.toasts.dismiss(toast.id)}>
          {toast.kind === "error" && <span class="zv-toast-dot" />}
          <span>{toast.text}</span>
        </div>
      ))}
    </div>
  );
}
