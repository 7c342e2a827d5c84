import type { ManagedProfileFile, ProviderProfileLoad } from "./records";
import { ReplyReader, type MemberPath } from "./reply-reader";

const reader = new ReplyReader("供应配置回复无效");

function readManaged(value: unknown, path: MemberPath): ManagedProfileFile {
  const record = reader.record(value, path);
  return {
    file: reader.member(record, path, "file", (file, at) => reader.text(file, at)),
    fields: reader.member(record, path, "fields", (fields, at) =>
      reader.list(fields, at, (field, fieldPath) => reader.text(field, fieldPath)),
    ),
  };
}

/** The reply of `provider_profile_load` and `provider_profile_save`. */
export function readProviderProfileLoad(value: unknown): ProviderProfileLoad {
  const record = reader.record(value, "");
  return {
    profile: reader.member(record, "", "profile", (profile, path) =>
      reader.nullable(profile, path, (stored, at) => reader.record(stored, at)),
    ),
    managed: reader.member(record, "", "managed", (managed, path) =>
      reader.nullable(managed, path, readManaged),
    ),
  };
}
