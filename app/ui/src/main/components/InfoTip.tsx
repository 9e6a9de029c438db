export function InfoTip(props: { text: string; end?: boolean }) {
  return (
    <span class={props.end ? "zv-tip zv-tip-end" : "zv-tip"} tabIndex={0} aria-label={props.text}>
      ⓘ<span class="zv-tip-body" role="tooltip">{props.text}</span>
    </span>
  );
}
