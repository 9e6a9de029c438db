import { useState } from "preact/hooks";
import { t } from "../../shared/i18n";
import { addTags, endsWithTagSeparator } from "../dialog_logic";

// Tags committed by Enter, a trailing separator, a paste holding separators, or leaving the
// field; Backspace in the empty field removes the last tag.
export function TagInput(props: { tags: string[]; onChange: (tags: string[]) => void }) {
  const [text, setText] = useState("");
  const commit = (value: string) => {
    const next = addTags(props.tags, value);
    if (next.length !== props.tags.length) props.onChange(next);
    setText("");
  };
  return (
    <div class="zv-tags" data-testid="tag-input">
      {props.tags.map((tag) => (
        <span class="zv-tag" key={tag}>
          {tag}
          <button
            type="button"
            class="zv-icon"
            aria-label={t("dialog.tagsRemove", { tag })}
            onClick={() => props.onChange(props.tags.filter((x) => x !== tag))}
          >
            ×
          </button>
        </span>
      ))}
      <input
        class="zv-tags-input"
        value={text}
        placeholder={t("dialog.tagsPh")}
        onInput={(e) => {
          const v = (e.target as HTMLInputElement).value;
          if (endsWithTagSeparator(v)) commit(v);
          else setText(v);
        }}
        onPaste={(e) => {
          const pasted = e.clipboardData?.getData("text") ?? "";
          if (/[,，、\r\n]/.test(pasted)) {
            e.preventDefault();
            commit(text + pasted);
          }
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            commit(text);
          } else if (e.key === "Backspace" && text === "" && props.tags.length > 0) {
            props.onChange(props.tags.slice(0, -1));
          }
        }}
        onBlur={() => text.trim() && commit(text)}
      />
    </div>
  );
}
