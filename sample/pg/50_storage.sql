-- Schema names of transaction types, read by the posting maps to qualify
-- the master tables of a structure in another schema.
create table if not exists vxschema (transid varchar(60), schemaname varchar(60));
